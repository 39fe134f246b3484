// URL text helpers of the HTTP layer: no networking here.

#include <cstdint>

#include "internal/kvx41/web/http/listener.h"

namespace kvx::web {
namespace {

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for anything else, which unescape
// uses as its validity test.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; plus_is_space selects form decoding.
Result<std::string> unescape(std::string_view raw, bool plus_is_space) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // The length test comes first, so the two reads after it stay inside raw: "%4" fails on
      // length, "%4g" on its second digit.
      if (i + 2 >= raw.size() || hexValue(raw[i + 1]) < 0 || hexValue(raw[i + 2]) < 0) {
        // Quotes at most three characters from the "%" on, fewer when the text ends sooner.
        return Fail("invalid URL escape \"" +
                        std::string(raw.substr(i, std::min<size_t>(3, raw.size() - i))) + "\"",
                    ErrorKind::kInvalidArgument);
      }
      // "%41" gives 4 * 16 + 1 = 65, the byte "A". The result is not scanned again, so "%2541"
      // becomes "%41" and stays that way.
      out.push_back(static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2])));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// "%", "?" and "#" are not kept, so escapePath encodes them and they cannot be read as an escape,
// a query or a fragment.
bool keepInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '/':
    case '$':
    case '&':
    case '+':
    case ',':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// The authority of an absolute-form target "scheme://authority/path?query".
std::string absoluteAuthority(std::string_view target) {
  const size_t sep = target.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view rest = target.substr(sep + 3);
  // Without a "/" or "?" the whole rest is the authority; a port stays in it, as in "host:80".
  return std::string(rest.substr(0, rest.find_first_of("/?")));
}

}  // namespace

Result<std::string> unescapePath(std::string_view raw) { return unescape(raw, false); }

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  // Pieces are cut at "&" and "=" before decoding, so an encoded "%26" or "%3D" remains part of
  // its key or value.
  while (!raw.empty()) {
    std::string_view piece = raw;
    if (size_t amp = raw.find('&'); amp != std::string_view::npos) {
      piece = raw.substr(0, amp);
      raw.remove_prefix(amp + 1);
    } else {
      raw = {};
    }
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    std::string_view key = piece, value;
    // Only the first "=" separates: "a=b=c" gives "a" and "b=c", while "a" alone gives an empty
    // value.
    if (size_t eq = piece.find('='); eq != std::string_view::npos) {
      key = piece.substr(0, eq);
      value = piece.substr(eq + 1);
    }
    auto k = unescape(key, true);
    auto v = unescape(value, true);
    if (!k || !v) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    // Unsigned, so that bytes from 0x80 up shift to an index of 8 to 15 in kHex rather than a
    // negative one; 0xC3 becomes "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (keepInPath(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<std::pair<std::string, std::string>> splitTarget(std::string_view target) {
  std::string_view rest = target;
  if (!rest.starts_with('/')) {
    // Absolute form: scheme "://" authority, then the path.
    size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
      return Fail("invalid request target", ErrorKind::kInvalidArgument);
    }
    rest.remove_prefix(scheme_end + 3);
    size_t path_start = rest.find_first_of("/?");
    rest = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  }
  std::string_view path = rest, query;
  // The first "?" ends the path, and later ones belong to the query. Splitting happens while the
  // path is still encoded, so "%3F" does not start a query.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  return std::make_pair(std::string(path), std::string(query));
}

Result<Request> buildRequest(std::string method, std::string target,
                             std::vector<std::pair<std::string, std::string>> headers,
                             std::string body, std::string peer) {
  // The parts are strings of their own, so target can be moved into the record below without
  // disturbing them.
  KVX_ASSIGN_OR_RETURN(auto parts, splitTarget(target));
  KVX_ASSIGN_OR_RETURN(std::string path, unescapePath(parts.first));
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.path = std::move(path);
  r.raw_query = std::move(parts.second);
  // A malformed escape in the path has already failed the request by now; one in the query only
  // drops its pair, and raw_query still shows it.
  r.query = parseQuery(r.raw_query);
  // Must be filled before host is worked out, since Header("Host") searches this list.
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.peer = std::move(peer);
  // A request in absolute form names its host in the target, which then
  // takes the place of the Host header.
  r.host = r.target.starts_with('/') ? r.Header("Host") : absoluteAuthority(r.target);
  return r;
}

}  // namespace kvx::web
