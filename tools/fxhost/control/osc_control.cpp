// The OSC server: a UDP socket of our own (bound where asked, senders filtered) polled from the window loop, so every
// action runs on the GL thread; liblo parses each message.
#include "control/osc_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <lo/lo.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace fxhost {

namespace {

// Replies: a burst of this many, then this many a second.
constexpr double kReplyBurst = 30.0;
constexpr double kRepliesPerSecond = 30.0;
// Bundles inside bundles: deeper than any controller sends.
constexpr int kMaxBundleDepth = 8;
// Datagrams handled in one Poll; the rest wait for the next frame (or are dropped by the kernel in a flood).
constexpr int kMaxDatagramsPerPoll = 256;

// A number argument of any OSC number type.
bool Number(char type, const lo_arg* arg, double* value) {
  // Other types, strings included, return false and leave `value` as it was.
  switch (type) {
    case LO_FLOAT: *value = arg->f; return true;
    case LO_DOUBLE: *value = arg->d; return true;
    case LO_INT32: *value = arg->i; return true;
    case LO_INT64: *value = static_cast<double>(arg->h); return true;
    default: return false;
  }
}

// Each byte is widened to unsigned before the shift, as a plain int would overflow for a first
// byte of 0x80 or more. The bytes 00 00 01 04 give 260.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// A preset's name: a file name without a folder, never "." or "..".
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// The preset file NAME in `folder`, or an empty path when it leads outside the folder (through a symbolic link):
// that is answered as a preset that cannot be read, so a reply never tells what exists outside.
std::filesystem::path PresetFile(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The folder is resolved too; if it were itself reached through a link, the comparison with the
  // file's resolved parent would fail for every preset.
  const fs::path base = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  // weakly_canonical follows links but accepts a file that does not exist, which is then left for
  // the loader to report.
  const fs::path file = fs::weakly_canonical(base / name, ec);
  if (ec || file.parent_path() != base) return {};
  return file;
}

// A network of senders: an address and how many of its leading bits count.
struct Network {
  int family = AF_INET;
  std::array<uint8_t, 16> bytes{};
  int bits = 0;

  // Compares bit by bit from the top. With bits = 12 that is all of byte 0 and the upper half of
  // byte 1, the last mask being 0x80 >> 3 = 0x10. With bits = 0 every address of the family
  // matches. The family test comes first because an IPv4 source has only 4 bytes to read.
  bool Contains(int sourceFamily, const uint8_t* source) const {
    if (sourceFamily != family) return false;
    for (int b = 0; b < bits; ++b) {
      const int mask = 0x80 >> (b % 8);
      if ((source[b / 8] & mask) != (bytes[static_cast<size_t>(b / 8)] & mask)) return false;
    }
    return true;
  }
};

// ADDRESS, ADDRESS/BITS or a host name (every address it resolves to) into `networks`; false with the reason.
bool ParseAllowed(const std::string& entry, std::vector<Network>* networks, std::string* error) {
  const size_t slash = entry.find('/');
  // Without a slash find returns npos, and substr then takes the whole entry.
  const std::string host = entry.substr(0, slash);
  Network n;
  if (inet_pton(AF_INET, host.c_str(), n.bytes.data()) == 1) {
    n.family = AF_INET;
    n.bits = 32;
  } else if (inet_pton(AF_INET6, host.c_str(), n.bytes.data()) == 1) {
    n.family = AF_INET6;
    n.bits = 128;
  } else if (slash == std::string::npos) {
    addrinfo hints{};
    // With one socket type asked for, getaddrinfo does not repeat each address for the other
    // types.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
      *error = "--osc-allow " + entry + ": not an address, a network (ADDRESS/BITS) or a known host name";
      return false;
    }
    // The name is resolved only here, when the server opens; a later change of its addresses has
    // no effect until it is opened again.
    for (const addrinfo* a = found; a; a = a->ai_next) {
      Network resolved;
      resolved.family = a->ai_family;
      if (a->ai_family == AF_INET) {
        std::memcpy(resolved.bytes.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
        resolved.bits = 32;
      } else if (a->ai_family == AF_INET6) {
        std::memcpy(resolved.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
        resolved.bits = 128;
      } else {
        continue;
      }
      networks->push_back(resolved);
    }
    freeaddrinfo(found);
    return true;
  } else {
    *error = "--osc-allow " + entry + ": a network is ADDRESS/BITS with a numeric address";
    return false;
  }
  if (slash != std::string::npos) {
    const std::string bits = entry.substr(slash + 1);
    char* end = nullptr;
    const long b = std::strtol(bits.c_str(), &end, 10);
    // n.bits still holds the full width, 32 or 128, as the upper limit. The *end test refuses
    // trailing text such as "24x", and a number too large for long comes back as LONG_MAX, which
    // fails the range test.
    if (bits.empty() || *end != '\0' || b < 0 || b > n.bits) {
      *error = "--osc-allow " + entry + ": the network's bits must be 0 to " + std::to_string(n.bits);
      return false;
    }
    n.bits = static_cast<int>(b);
  }
  networks->push_back(n);
  return true;
}

}  // namespace

OscDispatcher::OscDispatcher(ControlActions a, std::string folder)
    : actions(std::move(a)),
      presetDir(std::move(folder)),
      replyTokens(kReplyBurst),
      refilled(std::chrono::steady_clock::now()) {}

// A token bucket: the time since the last call refills it, up to the burst. After 30 quick replies
// it is empty, half a second later it holds 15, and a long pause never saves up more than 30.
bool OscDispatcher::TakeReply() {
  const auto now = std::chrono::steady_clock::now();
  replyTokens =
      std::min(kReplyBurst, replyTokens + std::chrono::duration<double>(now - refilled).count() * kRepliesPerSecond);
  refilled = now;
  if (replyTokens < 1.0) return false;
  replyTokens -= 1.0;
  return true;
}

void OscDispatcher::Packet(const uint8_t* data, size_t size, const std::function<void(const std::string&)>& reply) {
  Bundle(data, size, 0, reply);
}

// Calls itself for each element, so a nested bundle and a plain message take the same path. The
// time tag is skipped, not read: elements are acted on as soon as they are reached.
void OscDispatcher::Bundle(const uint8_t* data, size_t size, int depth,
                           const std::function<void(const std::string&)>& reply) {
  static constexpr char kBundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
  // The size is tested first so that memcmp stays within the data.
  if (size < sizeof kBundle || std::memcmp(data, kBundle, sizeof kBundle) != 0) {
    const std::string answer = Message(data, size);
    // A token is taken only when there is something to answer, so accepted messages do not use up
    // the replies.
    if (!answer.empty() && TakeReply()) reply(answer);
    return;
  }
  // "#bundle", an 8-byte time tag, then elements of a 4-byte big-endian size and that many bytes.
  if (depth >= kMaxBundleDepth) return;
  // 16 is the 8 bytes of "#bundle" plus the time tag. In a 36-byte bundle the size at 16 reads 16,
  // the element fills bytes 20 to 35, and `at` ends at 36.
  for (size_t at = 16; at + 4 <= size;) {
    const size_t length = BigEndian32(data + at);
    at += 4;
    // `at` never exceeds `size`, so the subtraction cannot wrap. A length that runs past the end
    // drops the rest of the bundle; elements before it have already been acted on.
    if (length > size - at) return;
    Bundle(data + at, length, depth + 1, reply);
    at += length;
  }
}

// Returns the text to send back, or an empty string when the message was carried out or could not
// be parsed at all.
std::string OscDispatcher::Message(const uint8_t* data, size_t size) {
  // The address is the datagram's first string; liblo checks the rest (the type tags, each argument's size).
  if (size == 0 || !std::memchr(data, '\0', size)) return "";
  int result = 0;
  lo_message message = lo_message_deserialise(const_cast<uint8_t*>(data), size, &result);
  if (!message) return "";
  // Points into `data` and ends at the first zero byte, which the memchr above has shown to exist.
  const std::string_view path(reinterpret_cast<const char*>(data));
  const char* types = lo_message_get_types(message);
  lo_arg** argv = lo_message_get_argv(message);
  const int argc = lo_message_get_argc(message);
  std::string answer;
  // /tap or /pause with arguments does not match here and ends up answered as an unknown address.
  if (path == "/tap" && argc == 0) {
    actions.tap();
  } else if (path == "/pause" && argc == 0) {
    actions.pause();
  } else if (path == "/preset") {
    if (argc != 1 || types[0] != LO_STRING) {
      answer = "/preset takes one string: the preset's name";
    } else {
      const std::string name = &argv[0]->s;
      std::filesystem::path file;
      std::string why;
      if (!PlainName(name))
        answer = "/preset takes a preset's name in the preset folder, not a path";
      else if (file = PresetFile(presetDir, name); file.empty() || !actions.loadPreset(file.string(), &why))
        answer = "cannot read preset " + name;
    }
  } else if (!path.starts_with("/param/")) {
    // Cut to 200 characters, since the address could otherwise fill a reply nearly as large as the
    // datagram.
    answer = "unknown address " + std::string(path.substr(0, 200));
  } else {
    // 7 is the length of "/param/"; whatever follows is the name, further slashes included.
    const std::string name(path.substr(7));
    const int index = hostkit::FindParamByName(actions.params, name);
    const hostkit::ParamDescription* p = index < 0 ? nullptr : &actions.params[static_cast<size_t>(index)];
    const bool option = p && p->type == ffgl::kTypeOption;
    double value = 0.0;
    if (!p) {
      answer = "unknown parameter " + name + " in " + std::string(path);
    } else if (argc != 1) {
      answer = std::string(path) + " takes one value";
    } else if (option && types[0] == LO_STRING) {
      const auto k = std::find(p->options.begin(), p->options.end(), std::string(&argv[0]->s));
      if (k == p->options.end())
        answer = "no option '" + std::string(&argv[0]->s) + "' in " + p->name;
      else
        actions.set(p->index, static_cast<float>(k - p->options.begin()));
    } else if (!Number(types[0], argv[0], &value)) {
      answer = std::string(path) + " takes a number";
    } else {
      // An option takes its entry's text, handled above, or its index: 4 entries allow 0 to 3.
      const double lo = option ? 0.0 : p->minimum;
      const double hi = option ? static_cast<double>(p->options.size()) - 1.0 : p->maximum;
      // Values out of range are refused, not clamped, and isfinite keeps out NaN and infinities.
      if (std::isfinite(value) && value >= lo && value <= hi) {
        actions.set(p->index, static_cast<float>(value));
      } else {
        char text[160];
        std::snprintf(text, sizeof text, "%g is out of range for %s: %g to %g", value, p->name.c_str(), lo, hi);
        answer = text;
      }
    }
  }
  // Every branch above falls through to this point, so the message is freed exactly once.
  lo_message_free(message);
  return answer;
}

struct OscControl::State {
  int socket = -1;
  std::vector<Network> allowed;  // empty: every sender
  std::unique_ptr<OscDispatcher> dispatcher;
  // Larger than any UDP payload, so recvfrom does not cut a datagram short.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);

  // Closes the socket on every path, including an Open that fails after creating it.
  ~State() {
    if (socket >= 0) close(socket);
  }

  bool Allowed(const sockaddr_storage& from) const {
    if (allowed.empty()) return true;
    int family = from.ss_family;
    const uint8_t* bytes = nullptr;
    if (family == AF_INET) {
      bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(&from)->sin_addr);
    } else if (family == AF_INET6) {
      const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr;
      bytes = a.s6_addr;
      // An IPv4 sender reaching a socket bound to "::" arrives as ::ffff:a.b.c.d.
      if (IN6_IS_ADDR_V4MAPPED(&a)) family = AF_INET, bytes += 12;
    } else {
      return false;
    }
    return std::any_of(allowed.begin(), allowed.end(), [&](const Network& n) { return n.Contains(family, bytes); });
  }

  // Sent without waiting, and the result is ignored: a reply that cannot go out at once is lost
  // rather than holding up the window loop.
  void Send(const sockaddr_storage& to, socklen_t length, const std::string& text) {
    lo_message m = lo_message_new();
    lo_message_add_string(m, text.c_str());
    size_t size = 0;
    // Given no buffer, liblo allocates one, which has to be freed here.
    if (void* data = lo_message_serialise(m, "/fxhost/error", nullptr, &size)) {
      (void)sendto(socket, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), length);
      std::free(data);
    }
    lo_message_free(m);
  }
};

OscControl::OscControl() = default;
OscControl::~OscControl() { Close(); }

bool OscControl::Open(const OscSettings& settings, ControlActions actions, std::string* error) {
  // The old server goes first, so its port is free to bind again; if anything below fails, the
  // control stays closed.
  Close();
  auto s = std::make_unique<State>();
  for (const std::string& entry : settings.allow)
    if (!ParseAllowed(entry, &s->allowed, error)) return false;
  const std::string portText = std::to_string(settings.port);
  const std::string where = settings.bind + " UDP port " + portText;
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  // AI_NUMERICHOST rules out a name lookup for the bind address.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int r = getaddrinfo(settings.bind.c_str(), portText.c_str(), &hints, &found); r != 0 || !found) {
    *error = "OSC: --osc-bind " + settings.bind + " is not a numeric address of this machine: " + gai_strerror(r);
    return false;
  }
  s->socket = socket(found->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // errno is saved before freeaddrinfo, which could change it.
  const int failed = s->socket < 0 || bind(s->socket, found->ai_addr, found->ai_addrlen) != 0 ? errno : 0;
  freeaddrinfo(found);
  if (failed) {
    *error = "OSC: cannot listen on " + where + ": " + std::strerror(failed);
    return false;
  }
  s->dispatcher = std::make_unique<OscDispatcher>(std::move(actions), settings.presetDir);
  // Stored only when everything has succeeded, so IsOpen is never true for a half-opened server.
  state = std::move(s);
  return true;
}

bool OscControl::IsOpen() const { return state != nullptr; }

// Asks the socket rather than the settings, so a requested port of 0 shows the port the system
// chose.
int OscControl::Port() const {
  if (!state) return 0;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(state->socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                                           : reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
}

int OscControl::Poll() {
  if (!state) return 0;
  int handled = 0;
  // A refused sender's datagram also counts towards the limit and the result, because `continue`
  // still runs the increment.
  for (; handled < kMaxDatagramsPerPoll; ++handled) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(state->socket, state->buffer.data(), state->buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
    // Negative also covers an empty queue on this non-blocking socket. An empty datagram gives 0
    // and goes on to Packet, which does nothing with it.
    if (n < 0) break;
    if (!state->Allowed(from)) continue;
    // Capturing `from` and `length` by reference works because Packet calls the reply before it
    // returns and does not keep it.
    state->dispatcher->Packet(state->buffer.data(), static_cast<size_t>(n),
                              [&](const std::string& text) { state->Send(from, length, text); });
  }
  return handled;
}

void OscControl::Close() { state.reset(); }

}  // namespace fxhost
