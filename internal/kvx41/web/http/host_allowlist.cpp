/*
 * Turns the listen address, the local addresses and the external URL into two fixed lists, one of
 * Host values and one of origins. The listen address is parsed first, reachableNames derives host
 * names from it, and the constructor passes these and the other names through add, which
 * lower-cases them, attaches the port and drops duplicates. Requests are then matched by comparing
 * the whole text with the entries, so there is no suffix or wildcard matching.
 */
#include "internal/kvx41/web/http/host_allowlist.h"

#include <algorithm>

#include "internal/kvx41/network/network.h"
#include "pkg/shared/base/text.h"

namespace kvx::web {
namespace {

bool allDigits(std::string_view s) {
  // The limit of five digits also keeps std::stoi in Parse from overflowing.
  return !s.empty() && s.size() <= 5 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A host as it stands in a URL or a Host header.
std::string urlHost(std::string_view host) {
  // A colon in a bare host means an IPv6 literal, which needs brackets to keep its colons apart
  // from the port's.
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]";
  return std::string(host);
}

std::string_view defaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

// Lower-cases only the text looked for, so the list must already hold lower-case entries, as add
// ensures.
bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), AsciiLower(text)) != list.end();
}

}  // namespace

ListenAddress ListenAddress::Parse(std::string_view addr, int64_t fallback_port) {
  // Starts from the reading that addr is a bare host: if the split fails, the whole text stays the
  // host and the fallback port applies.
  ListenAddress out{
      .host = std::string(addr), .port = std::to_string(fallback_port), .wildcard = false};
  if (auto hp = network::SplitHostPort(addr); hp.has_value()) {
    out.host = std::move(hp->host);
    // Going through a number drops leading zeros, so "08080" becomes "8080", the form a client
    // puts in its Host header.
    if (allDigits(hp->port)) out.port = std::to_string(std::stoi(hp->port));
  }
  out.wildcard = out.host.empty() || out.host == "0.0.0.0" || out.host == "::";
  return out;
}

std::vector<std::string> reachableNames(const ListenAddress& listen,
                                        const std::vector<std::string>& local_ips) {
  std::vector<std::string> names;
  if (listen.wildcard) {
    for (const std::string& ip : local_ips) {
      // Loopback addresses are skipped here because the loopback names are appended in a fixed
      // place after the loop.
      if (ip != "127.0.0.1" && ip != "::1") names.push_back(urlHost(ip));
    }
    names.insert(names.end(), {"127.0.0.1", "localhost"});
  } else if (listen.host == "127.0.0.1" || AsciiLower(listen.host) == "localhost") {
    names = {"127.0.0.1", "localhost"};
  } else if (listen.host == "::1") {
    names = {"[::1]", "localhost"};
  } else {
    names = {urlHost(listen.host)};
  }
  return names;
}

HostAllowlist::HostAllowlist(const ListenAddress& listen, bool external_mode,
                             std::string_view external_url,
                             const std::vector<std::string>& local_ips) {
  for (const std::string& name : reachableNames(listen, local_ips)) add("http", name, listen.port);
  // Added for every configuration, even a listen address on one LAN interface; add skips those
  // already present.
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) add("http", name, listen.port);
  // Makes a difference only for a specific listen address, since a wildcard has already brought in
  // the local addresses.
  if (external_mode) {
    for (const std::string& ip : local_ips) add("http", urlHost(ip), listen.port);
  }
  // "scheme://[user@]host[:port][/...]": the names a proxy in front of the
  // service passes on.
  const size_t sep = external_url.find("://");
  if (sep == std::string_view::npos) return;
  const std::string scheme = AsciiLower(external_url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return;
  std::string_view authority = external_url.substr(sep + 3);
  // Cuts path, query and fragment: "kvx.example.com/base" becomes "kvx.example.com". Without any
  // of them the position is npos and the text stays whole.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  auto hp = network::SplitHostPort(authority);
  // An external URL that cannot be used adds no name, and the entries made above stay in force.
  if (!hp || hp->host.empty()) return;
  if (!hp->port.empty() && !allDigits(hp->port)) return;
  add(scheme, urlHost(hp->host), hp->port.empty() ? defaultPort(scheme) : hp->port);
}

void HostAllowlist::add(std::string_view scheme, std::string_view host, std::string_view port) {
  const std::string name = AsciiLower(host);
  const std::string with_port = name + ":" + std::string(port);
  const bool default_port = port == defaultPort(scheme);
  for (const std::string& h :
       default_port ? std::vector{with_port, name} : std::vector{with_port}) {
    if (!contains(hosts_, h)) hosts_.push_back(h);
  }
  // Browsers leave the scheme's default port out of an Origin header, so the origin is stored only
  // in that form.
  const std::string origin = std::string(scheme) + "://" + (default_port ? name : with_port);
  if (!contains(origins_, origin)) origins_.push_back(origin);
}

bool HostAllowlist::Allows(std::string_view host) const { return contains(hosts_, host); }

bool HostAllowlist::IsOwnOrigin(std::string_view origin) const {
  return contains(origins_, origin);
}

}  // namespace kvx::web
