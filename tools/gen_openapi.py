#!/usr/bin/env python3
"""Writes docs/openapi.json, the OpenAPI 3.1 description of the web service.

    tools/gen_openapi.py            # rewrite docs/openapi.json
    tools/gen_openapi.py --check    # exit 1 when docs/openapi.json differs

Edit the description here, never the JSON file: a test runs --check. The
route unit test (internal/kvx41/web/routes_doc_test.cpp) compares the paths,
methods and access rules with the service's route table, and the end-to-end
suites validate every answer they receive against these schemas
(tests/apidoc.py).

Conventions of the document beyond plain OpenAPI:
- A path item with "x-any-method": true is a route that takes every method;
  its "x-other-methods" responses say how a method without an operation of its
  own is answered. A path item without it takes exactly the methods of its
  operations; "x-other-methods" then gives the refusal of every other method.
- "x-every-route" (top level) lists the answers any route may give before its
  handler runs (the HTTP layer's refusals); the validator adds them to every
  operation.
- A "text/plain" answer whose schema is an object carries a JSON text.
"""

import copy
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "docs", "openapi.json")

VERSION = "2.0.0"
USERNAME_FORM = "Username must be in format: firstname.lastname:word1-word2-word3.zorv"

# ---------------------------------------------------------------- schemas

def ref(name):
    return {"$ref": "#/components/schemas/" + name}


def obj(props, required=None, closed=True, description=None):
    """An object schema; required defaults to every property."""
    s = {"type": "object", "properties": props,
         "required": list(props) if required is None else required}
    if closed:
        s["additionalProperties"] = False
    if description:
        s["description"] = description
    return s


def text(description=None, **kw):
    s = {"type": "string"}
    s.update(kw)
    if description:
        s["description"] = description
    return s


INT = {"type": "integer"}
TRUE = {"const": True}
HEX64 = text("64 lower-case hexadecimal characters", pattern="^[0-9a-f]{64}$")
PROOF = text("32 bytes as 64 hexadecimal characters, either letter case")
B64 = text("standard Base64 with padding", contentEncoding="base64")
B64_OR_NULL = {"type": ["string", "null"], "contentEncoding": "base64",
               "description": "standard Base64 with padding; null when absent, \"\" when empty"}
RFC3339 = text("RFC 3339 timestamp in the service's local time zone", format="date-time")

SCHEMAS = {
    "Error": obj({"error": text("what went wrong")},
                 description="Every JSON refusal: one key, \"error\"."),
    "Identity": obj({
        "type": text(enum=["user", "device", "server"]),
        "index": INT,
        "device_id": INT,
        "device_name": text(),
        "fingerprint": text(),
        "version": INT,
        "first_name": text(),
        "last_name": text(),
        "user_identity": text("firstname.lastname:word1-word2-word3.zorv"),
        "server_id": text(),
        "dilithium_public": B64,
        "ed25519_public": B64,
        "created_at": {"type": "integer", "description": "Unix seconds"},
    }, required=["type", "index", "fingerprint", "version", "created_at"],
        description="A registered or stored identity. Keys other than type, index, "
                    "fingerprint, version and created_at are left out when empty. Readers "
                    "match keys without regard to letter case and ignore unknown keys."),
    "ZORVIdentity": obj({
        "identity_index": INT,
        "first_name": text(),
        "last_name": text(),
        "full_name": text(),
        "user_identity": text(),
        "fingerprint": text(),
        "full_fp": text(),
        "mode": text(enum=["kvx41", "bip39"]),
        "created_at": INT,
    }, description="The display record of a numbered identity (user form below 1000, "
                   "device form from 1000)."),
    "ServerSetupResult": obj({
        "success": {"type": "boolean"},
        "server_id": text("32 lower-case hexadecimal characters"),
        "fingerprint": text(),
        "device_name": text(),
        "dilithium_public": B64_OR_NULL,
        "ed25519_public": B64_OR_NULL,
        "dilithium_private": {"type": "null", "description": "never sent to a poll"},
        "ed25519_private": {"type": "null", "description": "never sent to a poll"},
        "pepper": {"type": "null", "description": "never sent to a poll"},
        "master_mnemonic": {"const": ""},
        "error": text(),
    }, required=["success", "server_id", "fingerprint", "dilithium_public", "ed25519_public",
                 "dilithium_private", "ed25519_private", "pepper", "master_mnemonic"],
        description="The registration result a waiting poll receives: public parts only; the "
                    "private key material is handed out by the bootstrap alone. The public "
                    "keys are null for a server registered from a master secret."),
    "ServerRegistration": obj({
        "server_id": text(),
        "fingerprint": text(),
        "device_name": text(),
        "dilithium_public": B64_OR_NULL,
        "dilithium_private": B64_OR_NULL,
        "ed25519_public": B64_OR_NULL,
        "ed25519_private": B64_OR_NULL,
        "pepper": B64_OR_NULL,
        "master_mnemonic": text("the 32-byte mnemonic seed as 64 hexadecimal characters, "
                                "or \"\""),
        "address": text(),
        "registered_at": RFC3339,
        "last_seen": RFC3339,
        "expires_at": RFC3339,
        "bootstrap_token": text(),
        "token_expires_at": RFC3339,
    }, required=["server_id", "fingerprint", "dilithium_public", "dilithium_private",
                 "ed25519_public", "ed25519_private", "pepper", "master_mnemonic",
                 "registered_at", "last_seen", "expires_at", "token_expires_at"],
        description="A registered relying server with its full key material, as the token "
                    "file holds it."),
    "AuthCallback": obj({
        "code": HEX64,
        "success": TRUE,
        "username": text(),
        "pepper": text("the user's 32-byte pepper as 64 lower-case hexadecimal characters; "
                       "only after a legacy verification by secret",
                       pattern="^[0-9a-f]{64}$"),
    }, required=["code", "success", "username"],
        description="The body the service posts to the relying server's "
                    "http://<server_addr>/auth-callback/<code>."),
}

# ---------------------------------------------------------------- responses


def media(schema, kind="application/json"):
    return {kind: {"schema": schema}}


def errors(*texts, open_text=None):
    """An error object whose text is one of texts; open_text (a description)
    when the text is not fixed (an engine's or the file system's message)."""
    if open_text:
        s = text(open_text)
        if texts:
            s["examples"] = list(texts)
        return obj({"error": s})
    return obj({"error": text(enum=list(texts))})


def plain(*texts):
    """A plain-text answer (the text and a newline)."""
    return media(text(enum=list(texts)) if texts else text(), "text/plain")


HTML = media(text("an HTML page"), "text/html")


class Op:
    """One operation; answers accumulate per status and merge their texts."""

    def __init__(self, summary, access, description="", body=None, params=None, tags=None):
        self.summary = summary
        self.access = access
        self.description = description
        self.body = body
        self.params = params or []
        self.tags = tags or []
        self.answers = {}   # status -> {"description", "content": {type: schema}, "headers"}
        self.error_texts = {}   # status -> set of fixed texts, or None when open

    def ok(self, schema, description="Success", kind="application/json", status=200,
           headers=None):
        a = self.answers.setdefault(str(status), {"description": description, "content": {}})
        a["content"][kind] = {"schema": schema}
        if headers:
            a.setdefault("headers", {}).update(headers)
        return self

    def err(self, status, *texts, description=None, open_text=None, headers=None):
        key = str(status)
        a = self.answers.setdefault(key, {"description": description or "Refused",
                                          "content": {}})
        if description and a["description"] == "Refused":
            a["description"] = description
        if headers:
            a.setdefault("headers", {}).update(headers)
        known = self.error_texts.get(key, set())
        if open_text or known is None:
            self.error_texts[key] = None
            a["content"]["application/json"] = {"schema": errors(
                *sorted(set(texts) | (known or set())), open_text=open_text or "message")}
        else:
            known = known | set(texts)
            self.error_texts[key] = known
            a["content"]["application/json"] = {"schema": errors(*sorted(known))}
        return self

    def text_answer(self, status, *texts, description="Refused (plain text)"):
        a = self.answers.setdefault(str(status), {"description": description, "content": {}})
        a["content"].update(plain(*texts))
        return self

    def page(self, status, description):
        a = self.answers.setdefault(str(status), {"description": description, "content": {}})
        a["content"].update(HTML)
        return self

    def build(self, method):
        op = {"summary": self.summary}
        if self.description:
            op["description"] = self.description
        if self.tags:
            op["tags"] = self.tags
        op["security"] = SECURITY[self.access]
        if self.params:
            op["parameters"] = self.params
        if self.body is not None and method not in ("get", "head", "delete", "options"):
            op["requestBody"] = {"required": True, "content": media(self.body)}
        op["responses"] = {k: self.answers[k] for k in sorted(self.answers)}
        return op


SECURITY = {
    "open": [],
    "token": [{"accessTokenQuery": []}, {"accessTokenHeader": []}],
    "owner": [{"accessTokenHeader": []}, {"ownerSession": []}],
}

RETRY_AFTER = {"Retry-After": {"description": "seconds to wait before trying again",
                               "schema": {"type": "integer", "minimum": 1}}}


def query(name, description, required=True):
    return {"name": name, "in": "query", "required": required,
            "description": description, "schema": {"type": "string"}}


def token_refusal(op):
    return op.err(401, "Unauthorized", description="No valid access token")


def gated(op):
    """A memory-hard route: it waits for a derivation slot, or is refused."""
    return op.err(503, "Too many derivations waiting - please retry later",
                  description="Too many derivations waiting; retry after Retry-After seconds",
                  headers=RETRY_AFTER)


def cross_origin(op):
    """A state-changing request from another site's page."""
    return op.err(403, "Cross-origin request refused")


def method_refusal(json_form=True, token=False):
    r = {"405": {"description": "Any other method",
                 "content": media(errors("Method not allowed")) if json_form
                 else plain("Method not allowed")}}
    if token:
        r["401"] = {"description": "No valid access token (checked before the method)",
                    "content": media(errors("Unauthorized"))}
    return r


# ---------------------------------------------------------------- routes

PATHS = {}


def route(path, ops, any_method=False, other=None, description=None):
    item = {}
    if description:
        item["description"] = description
    for method, op in ops.items():
        item[method] = op.build(method)
    if any_method:
        item["x-any-method"] = True
    if other is not None:
        item["x-other-methods"] = other
    PATHS[path] = item


def same_as(op_method_item):
    """x-other-methods of an any-method route answered like one of its operations."""
    return copy.deepcopy(op_method_item)


def generation():
    tag = ["Generation"]
    proof_errors = ("Invalid request", "Proof required", "Invalid proof length",
                    "Invalid proof format")

    op = Op("Wallet mnemonic from a proof", "token", tags=tag,
            body=obj({"proof": PROOF, "mode": {"enum": [0, 1],
                                               "description": "0 KVX-41, 1 BIP-39"},
                      "wordCount": INT}, required=["proof"], closed=False))
    op.ok(obj({"result": text("the words, separated by single spaces"), "success": TRUE}))
    op.err(400, *proof_errors, "Invalid mode").err(500, open_text="the engine's message")
    token_refusal(op)
    cross_origin(op)
    route("/api/generate-with-proof", {"post": op}, other=method_refusal(token=True))

    op = Op("Base identity mnemonic from a proof, kept in the caller's session", "token",
            tags=tag, params=[{"name": "X-Session-Key", "in": "header", "required": False,
                               "description": "keeps this client's session apart from other "
                                              "clients of the same token (letters, digits, "
                                              "- and _; at most 128)",
                               "schema": {"type": "string"}}],
            body=obj({"proof": PROOF}, closed=False),
            description="The 9 words stay on the service for 30 minutes; identities are "
                        "fetched from them by index.")
    op.ok(obj({"success": TRUE}))
    op.err(400, *proof_errors, "Invalid session key").err(500, open_text="the engine's message")
    token_refusal(op)
    cross_origin(op)
    route("/api/get-base-mnemonic-with-proof", {"post": op}, other=method_refusal(token=True))

    op = Op("Identity by index from the session's base mnemonic", "token", tags=tag,
            body=obj({"index": {"type": "integer", "minimum": 1, "maximum": 9999999}},
                     closed=False))
    op.ok(obj({"identity": ref("ZORVIdentity"), "success": TRUE}))
    op.err(400, "Invalid request", "Index must be between 1 and 9999999", "Invalid session key")
    op.err(401, "Session expired - please regenerate identity")
    op.err(500, open_text="\"Stored mnemonic is invalid\" or the engine's message")
    token_refusal(op)
    cross_origin(op)
    route("/api/identity/from-mnemonic", {"post": op}, other=method_refusal(token=True))

    secret_body = {"secret": text(), "passphrase": text()}
    op = Op("Base identity mnemonic from the master secret (direct, deprecated)", "token",
            tags=tag, body=obj(dict(secret_body), required=["secret"], closed=False))
    op.ok(obj({"success": TRUE}))
    op.err(400, "Invalid request", "Secret must be at least 8 characters", "Invalid session key")
    op.err(500, open_text="the engine's message")
    gated(token_refusal(op))
    cross_origin(op)
    route("/api/get-base-mnemonic", {"post": op}, other=method_refusal(token=True))

    wallet_body = obj(dict(secret_body, mode={"enum": [0, 1]}, wordCount=INT),
                      required=["secret"], closed=False)
    op = Op("Wallet mnemonic from the master secret (direct, deprecated)", "token", tags=tag,
            body=wallet_body)
    op.ok(obj({"success": TRUE, "result": text()}))
    op.err(400, "Invalid request", "Secret must be at least 8 characters", "Invalid mode")
    op.err(500, open_text="the engine's message")
    gated(token_refusal(op))
    cross_origin(op)
    route("/api/server/generate", {"post": op}, other=method_refusal(token=True))

    # The record-style routes answer 200 with "success" false on failure; their
    # JSON carries the text/plain type.
    record = obj({"success": {"type": "boolean"}, "result": text(), "error": text()},
                 required=["success"])
    for path, summary, body, answer in (
            ("/api/generate", "Wallet mnemonic from the master secret (record answer)",
             wallet_body, record),
            ("/api/identity", "User identity from the master secret (record answer)",
             obj(dict(secret_body, identityIndex=INT), required=["secret"], closed=False),
             obj({"success": {"type": "boolean"}, "identity": ref("ZORVIdentity"),
                  "error": text()}, required=["success"])),
            ("/api/identity/mnemonic", "Identity mnemonic of identity 1 from the master secret "
             "(record answer)", obj(dict(secret_body), required=["secret"], closed=False),
             record)):
        op = Op(summary, "token", tags=tag, body=body,
                description="Every outcome is status 200; \"success\" false carries the "
                            "reason in \"error\". The JSON text is sent as text/plain.")
        op.ok(answer, kind="text/plain")
        gated(token_refusal(op))
        cross_origin(op)
        route(path, {"post": op}, other=method_refusal(json_form=False, token=True))


def identity_files():
    tag = ["Identity files"]
    ident_body = obj({"identity": ref("Identity"), "passphrase": text(), "filename": text()},
                     required=["identity", "passphrase"], closed=False)
    save = Op("Save an identity encrypted under a passphrase", "token", tags=tag,
              body=ident_body)
    save.ok(obj({"success": TRUE, "filename": text()}))
    save.err(400, "Invalid request", "Missing identity", "Missing passphrase",
             "Identity too large")
    save.err(500, open_text="\"Failed to create identity store\" or the store's message")
    gated(token_refusal(save))
    cross_origin(save)
    route("/api/identity/save", {"post": save}, any_method=True,
          other=same_as(save.build("post")["responses"]))

    load = Op("Load an identity file", "token", tags=tag,
              body=obj({"filename": text(), "passphrase": text()}, closed=False))
    load.ok(ref("Identity"))
    load.err(400, "Invalid request", "Missing filename", "Missing passphrase", "Invalid filename")
    load.err(500, open_text="\"Failed to create identity store\" or the store's message "
                            "(missing file, wrong passphrase, damaged file)")
    gated(token_refusal(load))
    cross_origin(load)
    route("/api/identity/load", {"post": load}, any_method=True,
          other=same_as(load.build("post")["responses"]))

    lst = Op("Names of the stored identity files", "token", tags=tag)
    lst.ok(obj({"identities": {"type": ["array", "null"], "items": text()}}))
    lst.err(500, open_text="\"Failed to create identity store\" or the store's message")
    token_refusal(lst)
    route("/api/identity/list", {"get": lst}, any_method=True,
          other=same_as(lst.build("get")["responses"]))

    dele = Op("Delete an identity file", "token", tags=tag,
              params=[query("filename", "the stored file's name")])
    dele.ok(obj({"success": TRUE}))
    dele.err(400, "Missing filename", "Invalid filename").err(404, "Identity not found")
    dele.err(500, open_text="\"Failed to create identity store\" or the store's message")
    token_refusal(dele)
    cross_origin(dele)
    route("/api/identity/delete", {"delete": dele}, any_method=True,
          other=same_as(dele.build("delete")["responses"]))


def registry():
    tag = ["Identity registry"]
    reg = Op("Register a user or server identity (the registration page)", "token", tags=tag,
             body=obj({
                 "code": text("setup code of the pending server registration to complete"),
                 "proof": PROOF, "master_secret": text(), "passphrase": text(),
                 "identity_index": INT, "device_id": INT, "version": INT,
                 "type": text(enum=["user", "server"]), "server_id": text()},
                 required=["type"], closed=False),
             description="A server registration derives the server's key material from the "
                         "proof, stores it with a bootstrap token valid for 365 days and hands "
                         "the public part to the poll waiting on the setup code.")
    reg.ok(obj({"success": TRUE, "identity": ref("Identity"), "fingerprint": text()}))
    reg.err(400, "Invalid request", "Either proof or master_secret is required",
            "Invalid proof format - must be 32 bytes hex encoded",
            "Type must be 'user' or 'server'", "User index must be between 1 and 999",
            "Device ID must be between 1000 and 9999999",
            "server_id is required for server registration",
            open_text="one of the fixed texts, or the master-secret policy's message")
    reg.err(500, "Internal server error - wordlist not loaded", "Failed to derive server keys",
            "Failed to save registrations", open_text="one of the fixed texts, or the "
            "engine's message")
    token_refusal(reg)
    cross_origin(reg)
    route("/api/identity/register", {"post": reg}, other=method_refusal(token=True))

    get = Op("Look up a registered identity", "token", tags=tag,
             body=obj({"fingerprint": text(), "server_id": text()}, required=[], closed=False))
    get.ok(ref("Identity")).err(400, "Invalid request").err(404, "Identity not found")
    token_refusal(get)
    cross_origin(get)
    route("/api/identity/get", {"post": get}, other=method_refusal(token=True))

    rev = Op("Revoke a registered identity", "token", tags=tag,
             body=obj({"fingerprint": text(), "reason": text()}, required=["fingerprint"],
                      closed=False))
    rev.ok(obj({"success": TRUE}))
    rev.err(400, "Invalid request", "Fingerprint required").err(404, "Identity not found")
    token_refusal(rev)
    cross_origin(rev)
    route("/api/identity/revoke", {"post": rev}, any_method=True,
          other=same_as(rev.build("post")["responses"]))

    srv = Op("Check that a fingerprint belongs to a registered server", "open", tags=tag,
             body=obj({"server_id": text(), "fingerprint": text()}, closed=False))
    srv.ok(obj({"success": TRUE, "dilithium_public": B64, "ed25519_public": B64,
                "fingerprint": text()}))
    srv.err(400, "Invalid request", "Server ID required", "Fingerprint required")
    srv.err(403, "Server ID mismatch").err(404, "Invalid server identity")
    cross_origin(srv)
    route("/api/server/auth", {"post": srv}, other=method_refusal())

    usr = Op("Check a user fingerprint (not implemented beyond the checks)", "open", tags=tag,
             body=obj({"username": text(), "fingerprint": text()}, closed=False))
    usr.err(400, "Invalid request", "Username required", "Fingerprint required")
    usr.err(403, "Username mismatch").err(404, "Invalid user identity")
    usr.err(501, "Not implemented - use session tokens", description="A match")
    cross_origin(usr)
    route("/api/user/auth", {"post": usr}, other=method_refusal())


def setup():
    tag = ["Relying-server registration"]
    op = Op("Start a relying server's registration", "token", tags=tag,
            body=obj({"server_id": text("read and not used"), "address": text()}, required=[],
                     closed=False),
            description="Answers a setup code (valid 24 hours) and the register URL the "
                        "administrator opens; then poll /api/server/poll with the code.")
    op.ok(obj({"success": TRUE, "code": HEX64, "register_url": text(format="uri"),
               "expires_in": {"const": 86400}}))
    op.err(400, "Invalid request").err(500, "Internal server error")
    token_refusal(op)
    cross_origin(op)
    route("/api/server/setup", {"post": op}, other=method_refusal(token=True))

    op = Op("Wait up to 30 seconds for the registration of a setup code", "open", tags=tag,
            body=obj({"code": HEX64}, closed=False),
            description="Call again on \"pending\". The result ends the setup code; "
                        "\"expired\" and \"not_found\" end it too. null: the code expired "
                        "while this poll waited.")
    op.ok({"oneOf": [obj({"status": text(enum=["pending", "expired", "not_found"])}),
                     ref("ServerSetupResult"), {"type": "null"}]})
    op.err(400, "Invalid request", "Code required")
    cross_origin(op)
    route("/api/server/poll", {"post": op}, other=method_refusal())

    op = Op("Retired: register through /api/identity/register", "open", tags=tag)
    op.err(400, "Use /api/identity/register for server registration")
    route("/api/server/approve", {"post": op}, any_method=True,
          other=same_as(op.build("post")["responses"]))

    for path, summary, params in (
            ("/register-identity", "The registration page for a setup code (type=server, "
             "id=pending) or an authentication code",
             [query("code", "setup or authentication code"),
              query("type", "\"server\" for a setup code"),
              query("id", "\"pending\" for a setup code, else the user name")]),
            ("/register-server", "The registration page for a setup code",
             [query("code", "setup code"), query("server", "the server's identifier")])):
        page = Op(summary, "open", tags=tag, params=params,
                  description="Sends Access-Control-Allow-Origin: *.")
        page.page(200, "The page").page(400, "Missing required parameters")
        page.page(403, "Username mismatch").page(404, "Invalid or expired registration code")
        page.page(410, "Registration code expired")
        page.text_answer(500, "Internal server error")
        opts = Op("CORS pre-flight", "open", tags=tag)
        opts.answers["200"] = {"description": "Empty answer with the CORS headers"}
        route(path, {"get": page, "options": opts}, any_method=True,
              other=same_as(page.build("get")["responses"]))


def tokens():
    tag = ["Relying-server registration"]
    op = Op("Store a bootstrap token for a server ID (valid 365 days)", "token", tags=tag,
            body=obj({"server_id": text(), "bootstrap_token": text()}, closed=False))
    op.ok(obj({"success": TRUE}))
    op.err(400, "Invalid request", "Server ID and token required")
    op.err(500, "Failed to save registrations")
    token_refusal(op)
    cross_origin(op)
    route("/api/server/store-token", {"post": op}, other=method_refusal(token=True))

    op = Op("A registered server's bootstrap token", "token", tags=tag,
            params=[query("server_id", "the server ID of the registration result")])
    op.ok(obj({"bootstrap_token": text(), "expires_at": RFC3339, "server_id": text()}))
    op.err(400, "server_id required")
    op.err(404, "Server not found", "No bootstrap token found for this server")
    token_refusal(op)
    route("/api/server/token", {"get": op}, any_method=True,
          other=same_as(op.build("get")["responses"]))

    op = Op("Fetch the server's key material with its bootstrap token", "open", tags=tag,
            body=obj({"server_id": text(), "bootstrap_token": text()}, closed=False),
            description="The token stays valid until it expires. The last-seen time becomes "
                        "now and the registration's expiry moves 24 hours ahead.")
    op.ok(obj({
        "success": TRUE, "fingerprint": text(), "device_name": text(),
        "dilithium_public": B64_OR_NULL, "dilithium_private": B64_OR_NULL,
        "ed25519_public": B64_OR_NULL,
        "ed25519_private": dict(B64_OR_NULL, description="64 bytes: the 32-byte seed, then "
                                "the public key"),
        "master_mnemonic": text(), "pepper": B64_OR_NULL,
        "users": {"type": "object", "maxProperties": 0},
        "word_counts": {"type": "object", "maxProperties": 0},
        "user_knock_words": {"type": "object", "maxProperties": 0},
        "created_at": {"type": "integer", "description": "Unix seconds"},
        "expires_at": {"type": "integer", "description": "Unix seconds"},
    }, required=["success", "fingerprint", "dilithium_public", "dilithium_private",
                 "ed25519_public", "ed25519_private", "master_mnemonic", "pepper", "users",
                 "word_counts", "user_knock_words", "created_at", "expires_at"]))
    op.err(400, "Invalid request", "Server ID and token required")
    op.err(401, "Invalid token", "Token expired").err(404, "Server not found")
    op.err(500, "Failed to save registrations")
    cross_origin(op)
    route("/api/server/bootstrap", {"post": op}, other=method_refusal())

    op = Op("Keep a registration alive", "open", tags=tag,
            body=obj({"server_id": text()}, closed=False))
    op.ok(obj({"expires_at": RFC3339, "status": {"const": "ok"}}))
    op.err(400, "Invalid request").err(404, "Server not found")
    op.err(500, "Failed to save registrations")
    cross_origin(op)
    route("/api/server/heartbeat", {"post": op}, other=method_refusal())

    op = Op("Every registered server with its key material", "token", tags=tag)
    op.ok({"type": ["array", "null"], "items": ref("ServerRegistration")})
    token_refusal(op)
    route("/api/server/list", {"get": op}, any_method=True,
          other=same_as(op.build("get")["responses"]))


def authentication():
    tag = ["Relying-server authentication"]
    code_param = [query("code", "the authentication code")]
    op = Op("Start an authentication for a user", "open", tags=tag,
            body=obj({
                "username": text("firstname.lastname:word1-word2-word3.zorv, at most 256 bytes"),
                "server_addr": text("host[:port] of the relying server's callback listener"),
                "server_id": text()}, required=["username", "server_addr"], closed=False),
            description="The user opens verify_url; the outcome is posted to "
                        "http://<server_addr>/auth-callback/<code> (see callbacks) and can "
                        "be polled at /api/auth/result for 300 seconds.")
    op.ok(obj({"success": TRUE, "code": HEX64, "verify_url": text(format="uri"),
               "expires_in": {"const": 300}}))
    op.err(400, "Invalid request format", "Username is required", USERNAME_FORM,
           "Server address is required", "Invalid server address", "Invalid username",
           "Invalid server ID")
    op.err(500, "Internal server error")
    op.err(503, open_text="too many pending authentications; retry after Retry-After seconds",
           headers=RETRY_AFTER)
    cross_origin(op)
    init = op.build("post")
    init["callbacks"] = {"authCallback": {
        "http://{$request.body#/server_addr}/auth-callback/{$response.body#/code}": {"post": {
            "summary": "The outcome of an approved authentication",
            "description": "Posted to http://<server_addr>/auth-callback/<code> with "
                           "Content-Type application/json; the whole exchange is limited to "
                           "10 seconds. Any status but 200 counts as not delivered: the "
                           "approval then waits for /api/auth/result.",
            "requestBody": {"required": True, "content": media(ref("AuthCallback"))},
            "responses": {"200": {"description": "Delivered"}}}}}}
    PATHS["/api/auth/init"] = {"post": init, "x-other-methods": method_refusal()}

    op = Op("Whether an authentication is still pending", "open", tags=tag, params=code_param)
    op.ok(obj({"success": TRUE, "status": text(enum=["pending", "expired"]),
               "username": text(), "expires_in": INT}, required=["success", "status"]))
    op.err(400, "Missing code parameter")
    route("/api/auth/status", {"get": op}, other=method_refusal())

    op = Op("Take an authentication's outcome when the callback was not delivered", "open",
            tags=tag, params=code_param,
            description="\"approved\" once (the code then ends), \"pending\" while the user "
                        "has not approved, \"expired\" for an ended or unknown code.")
    op.ok({"oneOf": [obj({"status": {"const": "approved"}, "success": TRUE,
                          "username": text()}),
                     obj({"status": text(enum=["pending", "expired"])})]})
    op.err(400, "Missing code parameter")
    route("/api/auth/result", {"get": op}, other=method_refusal())

    op = Op("The owner approves an authentication (the verification page)", "owner", tags=tag,
            body=obj({"code": HEX64, "proof": PROOF, "username": text(), "fingerprint": text()},
                     required=["code", "proof", "username"], closed=False),
            description="Only the service's owner approves: the request carries the access "
                        "token in X-Access-Token or the owner session cookie that opening an "
                        "access URL sets in the browser. The relying server learns the outcome "
                        "from the callback or the result poll.")
    op.ok(obj({"success": TRUE, "message": text(enum=[
        "Authentication successful", "Authentication successful (callback pending)"])}))
    op.err(400, "Invalid request format", "Missing code", "Missing proof", "Missing username",
           USERNAME_FORM, "Invalid proof format", "Invalid proof length", "Invalid username")
    op.err(401, "Owner session required").err(403, "Username mismatch")
    op.err(404, "Invalid or expired code")
    op.err(410, "Authentication code expired", "Authentication expired or cancelled")
    cross_origin(op)
    other = method_refusal()
    other["401"] = {"description": "Not the owner (checked before the method)",
                    "content": media(errors("Owner session required"))}
    route("/api/auth/approve", {"post": op}, other=other)

    op = Op("End a pending authentication", "open", tags=tag,
            body=obj({"code": HEX64}, closed=False))
    op.ok(obj({"success": TRUE}), description="Also for an unknown code")
    op.err(400, "Invalid request format", "Missing code")
    cross_origin(op)
    route("/api/auth/cancel", {"post": op}, other=method_refusal())

    op = Op("Pepper from a proof (not available)", "token", tags=tag,
            body=obj({"proof": PROOF}, closed=False))
    op.ok(obj({"message": {"const": "Pepper derivation requires additional implementation"}}),
          description="The proof is well formed; no pepper is derived", status=501)
    op.err(400, "Invalid request format", "Missing proof", "Invalid proof format")
    gated(token_refusal(op))
    cross_origin(op)
    route("/api/auth/pepper", {"post": op}, other=method_refusal(token=True))

    verify_params = [{"name": "code", "in": "path", "required": True,
                      "schema": {"type": "string"}, "description": "the authentication code"},
                     query("user", "the user name the authentication was started for")]
    get = Op("The verification page", "open", tags=tag, params=verify_params)
    get.page(200, "The page").err(400, "Missing authentication code",
                                  "Missing username parameter", "Invalid username")
    get.page(403, "Username mismatch").page(404, "Invalid or expired authentication code")
    get.page(410, "Authentication code expired").text_answer(500, "Internal server error")
    post = Op("Legacy verification by master secret", "open", tags=tag, params=verify_params,
              body=obj({"master_secret": text(), "passphrase": text()},
                       required=["master_secret"], closed=False),
              description="The service derives the user's pepper from the secret and sends it "
                          "in the callback, so the relying server can check the secret "
                          "against the pepper it holds. Only the callback delivers this "
                          "outcome.")
    post.ok(obj({"success": TRUE, "message": {
        "const": "Authentication successful! You can close this window."}}))
    verify_failure = obj({"success": {"const": False}, "error": text()})
    post.answers["400"] = {"description": "Refused", "content": media(
        {"oneOf": [errors("Missing authentication code", "Missing username parameter",
                          "Invalid request format", "Invalid username"),
                   dict(verify_failure, description="the master-secret policy's message")]})}
    post.err(403, "Username mismatch")
    post.answers["404"] = {"description": "Unknown code", "content": {
        "application/json": {"schema": errors("Invalid or expired authentication code")},
        "text/html": {"schema": text("the error page")}}}
    post.answers["410"] = {"description": "The code ended (expired, or cancelled while the "
                                          "callback was sent)", "content": media(
        {"oneOf": [errors("Authentication code expired"),
                   dict(verify_failure, properties={"success": {"const": False}, "error": text(
                       enum=["Authentication expired or cancelled"])})]})}
    post.answers["500"] = {"description": "Derivation or callback failed", "content": media(
        dict(verify_failure, properties={"success": {"const": False}, "error": text(enum=[
            "Failed to derive authentication material",
            "Failed to notify MURN server. Please try again."])}))}
    gated(post)
    cross_origin(post)
    other = {"400": {"description": "No code or no user",
                     "content": media(errors("Missing authentication code",
                                             "Missing username parameter"))},
             "404": {"description": "Unknown code", "content": HTML},
             "405": {"description": "Any other method", "content": plain("Method not allowed")}}
    route("/verify/{code}", {"get": get, "post": post}, any_method=True, other=other)


def pages():
    tag = ["Pages"]
    op = Op("The main page (with the access token)", "token", tags=tag)
    op.page(200, "The page").err(401, "Unauthorized")
    op.text_answer(404, "404 page not found", description="Any other path")
    op.text_answer(500, description="Failed to load UI: <reason>")
    route("/", {"get": op}, any_method=True, other=same_as(op.build("get")["responses"]))

    op = Op("Built-in static files (scripts, styles, fonts)", "open", tags=tag,
            params=[{"name": "file", "in": "path", "required": True,
                     "schema": {"type": "string"}, "description": "may hold \"/\""}])
    op.answers["200"] = {"description": "The file; text/plain for every other suffix (fonts "
                                        "included)", "content": {
        "text/css": {}, "application/javascript": {}, "image/png": {}, "image/jpeg": {},
        "image/svg+xml": {}, "text/plain": {}}}
    op.text_answer(404, "404 page not found")
    route("/static/{file}", {"get": op}, any_method=True,
          other=same_as(op.build("get")["responses"]))

    op = Op("Liveness and version", "open", tags=["Service"])
    op.ok(obj({"status": {"const": "ok"}, "version": {"const": VERSION}}))
    route("/health", {"get": op}, any_method=True, other=same_as(op.build("get")["responses"]))


DESCRIPTION = """\
The local web service of the ZORV Mnemonic System: the owner's generation and
identity API (guarded by the access token printed at start), the pages, and
the authority relying servers use to register and to authenticate their users.

Access: *token* routes take the access token as the query parameter `token`
or the header `X-Access-Token`; without it they answer 401
{"error":"Unauthorized"}. *Owner* routes take the access token header or the
owner session cookie a browser receives when it opens an access URL.
*Open* routes need neither; their codes and bootstrap tokens are the
capability.

Every JSON answer ends with a newline and is never cached. A request whose
Host header does not name the service is answered 421 before any handler
runs; a state-changing request from another site's page is answered 403
{"error":"Cross-origin request refused"}. See docs/relying-servers.md for the
relying-server protocol step by step."""


def document():
    generation()
    identity_files()
    registry()
    setup()
    tokens()
    authentication()
    pages()
    every_route = {
        "301": {"description": "Redirect to the clean form of the path (or a prefix route's "
                               "path with its slash); the query is kept",
                "headers": {"Location": {"schema": {"type": "string"}}},
                "content": {"text/html": {"schema": text()}}},
        "421": {"description": "The Host header does not name the service",
                "content": dict(media(errors("Misdirected request")),
                                **{"text/plain": {"schema": text()}})},
        "413": {"description": "Body too large", "content": plain()},
        "431": {"description": "Header block too large", "content": plain()},
        "500": {"description": "Unexpected failure inside the service",
                "content": plain("Internal Server Error")},
    }
    return {
        "openapi": "3.1.0",
        "info": {"title": "KVX-41 web service", "version": VERSION, "description": DESCRIPTION},
        "servers": [{"url": "http://127.0.0.1:9990",
                     "description": "the default listen address (--listen changes it)"}],
        "tags": [{"name": t} for t in (
            "Relying-server registration", "Relying-server authentication", "Identity registry",
            "Generation", "Identity files", "Pages", "Service")],
        "paths": {k: PATHS[k] for k in sorted(PATHS)},
        "components": {
            "schemas": SCHEMAS,
            "securitySchemes": {
                "accessTokenQuery": {"type": "apiKey", "in": "query", "name": "token",
                                     "description": "the access token printed at start"},
                "accessTokenHeader": {"type": "apiKey", "in": "header",
                                      "name": "X-Access-Token"},
                "ownerSession": {"type": "apiKey", "in": "cookie", "name": "kvx_owner",
                                 "description": "set (HttpOnly, SameSite=Strict) when the "
                                                "owner opens an access URL; ends with the "
                                                "process"},
            },
        },
        "webhooks": {"authCallback": PATHS["/api/auth/init"]["post"]["callbacks"][
            "authCallback"]["http://{$request.body#/server_addr}/auth-callback/{$response.body#/code}"]},
        "x-every-route": every_route,
    }


def render():
    return json.dumps(document(), indent=2, ensure_ascii=False) + "\n"


def main():
    out = render()
    if sys.argv[1:] == ["--check"]:
        with open(OUT, encoding="utf-8") as f:
            if f.read() != out:
                print("docs/openapi.json is out of date: run tools/gen_openapi.py",
                      file=sys.stderr)
                return 1
        return 0
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
