#pragma once
// Handlers of the web service (directory-private). Each is a plain function
// from the shared Server and a Request to a Response; it runs on its own
// thread, so it may block (derivations, long polls, callbacks). Its row in
// the route table (routes.cpp) checks the method and the access token and
// writes the route's audit event, so a handler only does its own work.

#include "internal/kvx41/web/http/message.h"
#include "internal/kvx41/web/server.h"

namespace kvx::web {

using HandlerFn = Response (*)(Server&, const Request&);

// Access token check: the "token" query parameter, else the X-Access-Token
// header, compared in constant time with the service token.
bool hasValidToken(const Server& s, const Request& r);
// The answer and audit event of a refused token (401 {"error":"Unauthorized"}).
Response unauthorized(Server& s, const Request& r);

// The owner: the access token (as hasValidToken takes it), or the cookie of
// a session opened with an access URL.
bool isOwner(const Server& s, const Request& r);
// The answer and audit event of a request refused for not being the owner's
// (401 {"error":"Owner session required"}, an API_AUTH_ERROR event).
Response ownerRequired(Server& s, const Request& r);

// Core routes.
Response handleHealth(Server& s, const Request& r);
Response handleServerApprove(Server& s, const Request& r);

// Pages and static files.
Response handleIndex(Server& s, const Request& r);
Response handleStatic(Server& s, const Request& r);

// Generation API.
Response handleGenerateWithProof(Server& s, const Request& r);
Response handleGetBaseMnemonicWithProof(Server& s, const Request& r);
Response handleIdentityFromMnemonic(Server& s, const Request& r);
Response handleGetBaseMnemonic(Server& s, const Request& r);
Response handleServerGenerate(Server& s, const Request& r);
Response handleGenerate(Server& s, const Request& r);
Response handleIdentity(Server& s, const Request& r);
Response handleIdentityMnemonic(Server& s, const Request& r);

// Relying-server authentication.
Response handleAPIAuthInit(Server& s, const Request& r);
Response handleAPIAuthStatus(Server& s, const Request& r);
Response handleAPIAuthResult(Server& s, const Request& r);
Response handleAPIAuthApprove(Server& s, const Request& r);
Response handleAPIAuthCancel(Server& s, const Request& r);
Response handleAPIAuthPepper(Server& s, const Request& r);
Response handleVerify(Server& s, const Request& r);

// Identity file API.
Response handleSaveIdentity(Server& s, const Request& r);
Response handleLoadIdentity(Server& s, const Request& r);
Response handleListIdentities(Server& s, const Request& r);
Response handleDeleteIdentity(Server& s, const Request& r);
// Removes the temporary files killed saves and deletes left in the identity
// store, reporting on the console; run once at start, before any request.
void removeIdentityLeftovers(const Server& s);

// Relying-server registration: setup codes and their poll, registration
// pages, identity registry, bootstrap tokens.
Response handleServerSetup(Server& s, const Request& r);
Response handleServerPoll(Server& s, const Request& r);
Response handleServerRegisterPage(Server& s, const Request& r);
Response handleIdentityRegisterPage(Server& s, const Request& r);
Response handleRegisterIdentity(Server& s, const Request& r);
Response handleGetIdentity(Server& s, const Request& r);
Response handleRevokeIdentity(Server& s, const Request& r);
Response handleServerAuth(Server& s, const Request& r);
Response handleUserAuth(Server& s, const Request& r);
Response handleStoreBootstrapToken(Server& s, const Request& r);
Response handleGetBootstrapToken(Server& s, const Request& r);
Response handleServerBootstrap(Server& s, const Request& r);
Response handleServerHeartbeat(Server& s, const Request& r);
Response handleServerList(Server& s, const Request& r);

// The base URL of the service as relying servers and pages should see it.
std::string getBaseURL(const Server& s);

}  // namespace kvx::web
