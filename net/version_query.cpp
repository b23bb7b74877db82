#include "net/version_query.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "net/patch_host.h"
#include "platform/ascii.h"
#include "platform/file_descriptor.h"

namespace ravelin {
namespace {

constexpr int kPollMilliseconds = 100;
constexpr size_t kReceiveBufferBytes = 65535;
constexpr std::string_view kRequestMagic = "KXUS";
constexpr std::string_view kReplyMagic = "KXSU";

// Windows Sockets numbers that the program's log uses.
constexpr int kWsaTimedOut = 10060;
constexpr int kWsaDestinationAddressRequired = 10039;

struct SocketErrorName {
  int code;
  const char* receive;  // nullptr: the receive's text for other failures
  const char* send;     // nullptr: the send's text for other failures
};

constexpr SocketErrorName kSocketErrorNames[] = {
    {10004, "WSAEINTR ", nullptr},
    {10013, nullptr, "WSAEACCES "},
    {10014, "WSAEFAULT ", "WSAEFAULT "},
    {10022, "WSAEINVAL ", "WSAEINVAL "},
    {10035, "WSAEWOULDBLOCK ", "WSAEWOULDBLOCK "},
    {10036, "WSAEINPROGRESS ", nullptr},
    {10038, "WSAENOTSOCK ", "WSAENOTSOCK "},
    {10039, nullptr, "WSAEDESTADDRREQ "},
    {10040, "WSAEMSGSIZE ", "WSAEMSGSIZE "},
    {10045, "WSAEOPNOTSUPP ", "WSAEOPNOTSUPP "},
    {10047, nullptr, "WSAEAFNOSUPPORT "},
    {10049, nullptr, "WSAEADDRNOTAVAIL "},
    {10050, "WSAENETDOWN ", "WSAENETDOWN "},
    {10051, nullptr, "WSAENETUNREACH "},
    {10052, "WSAENETRESET ", "WSAENETRESET "},
    {10053, nullptr, "WSAECONNABORTED "},
    {10054, "Unable to reach Patch Version Server ", "Unable to reach Patch Version Server "},
    {10055, nullptr, "WSAENOBUFS "},
    {10056, "WSAEISCONN ", nullptr},
    {10057, nullptr, "WSAENOTCONN "},
    {10058, "WSAESHUTDOWN ", "WSAESHUTDOWN "},
    {10060, "WSAETIMEDOUT ", "WSAETIMEDOUT "},
    {10065, nullptr, "WSAEHOSTUNREACH "},
    {10093, "WSANOTINITIALISED ", "WSANOTINITIALISED "},
};

const SocketErrorName* FindSocketErrorName(int code) {
  for (const SocketErrorName& name : kSocketErrorNames) {
    if (name.code == code) return &name;
  }
  return nullptr;
}

// The slot of `kind`; nullptr for a kind without one.
std::string* Slot(VersionReplyState& state, int32_t kind) {
  switch (kind) {
    case kAutopatcherInfoRequest:
      return &state.AutopatcherInfoReply;
    case kGameInfoRequest:
      return &state.GameInfoReply;
    case kSpareInfoRequest:
      return &state.SpareInfoReply;
    case kOptionalContentRequest:
      return &state.OptionalContentReply;
    default:
      return nullptr;
  }
}

// Runs `write` with the context while it lives; does nothing once it has
// gone.
template <typename Write>
void WithContext(VersionReplyState& state, Write write) {
  std::lock_guard lock(state.mutex);
  if (state.context != nullptr) write(*state.context);
}

void LogLine(VersionReplyState& state, std::string_view text, Colour colour = kWhite) {
  WithContext(state, [&](AppContext& context) { WriteLog(context, text, "", true, colour); });
}

// The request names the manifest without the product family's "XQ", which
// the server's file names add back.
std::string RequestDatagram(std::string_view name) {
  std::string datagram(kRequestMagic);
  for (size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i, 2) == "XQ") {
      ++i;
    } else {
      datagram += name[i];
    }
  }
  return datagram;
}

// The first IPv4 address of `host` as dotted text; empty when it has none.
std::string ResolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr, text,
            sizeof text);
  freeaddrinfo(answer);
  return text;
}

void FinishQuery(VersionReplyState& state) {
  {
    std::lock_guard lock(state.mutex);
    --state.running_queries;
  }
  state.queries_ended.notify_all();
}

}  // namespace

int SocketErrorCode(int posix_error) {
  switch (posix_error) {
    case EINTR:
      return 10004;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EAGAIN:
      return 10035;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
      return 10035;
#endif
    case EINPROGRESS:
      return 10036;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EOPNOTSUPP:
      return 10045;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    // A connected UDP socket reports a port without a server as refused.
    case ECONNRESET:
    case ECONNREFUSED:
      return 10054;
    case ENOBUFS:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETIMEDOUT:
      return 10060;
    case EHOSTUNREACH:
      return 10065;
    default:
      return posix_error;
  }
}

void LogSendError(AppContext& context, int code) {
  const SocketErrorName* name = FindSocketErrorName(code);
  std::string text =
      name != nullptr && name->send != nullptr ? name->send : "sendto() Error Code =";
  text += "sendto() failed. " + std::to_string(code);
  WriteLog(context, text, std::to_string(code), true, kRed);
}

void LogReceiveError(AppContext& context, int code) {
  const SocketErrorName* name = FindSocketErrorName(code);
  const char* text = name != nullptr && name->receive != nullptr
                         ? name->receive
                         : "Read Response recvfrom() Error Code =";
  WriteLog(context, text, std::to_string(code), true, kRed);
}

bool QueryPatchVersionServer(VersionReplyState& state, const VersionQuery& query) {
  int receive_timeout_ms;
  {
    std::lock_guard lock(state.mutex);
    receive_timeout_ms = state.receive_timeout_ms;
  }
  // The system's sockets need no start-up here; the program's line stays.
  LogLine(state, "WSAStartup Success.");

  FileDescriptor socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!socket_fd) {
    int code = SocketErrorCode(errno);
    WithContext(state, [&](AppContext& context) {
      WriteLog(context, LoadTableMessage(context, kMsgError),
               ": socket() Error Code = " + std::to_string(code), true, kRed);
    });
    return false;
  }
  LogLine(state, "Socket Bound Success.");

  LogLine(state, query.host_name);
  std::string address_text = ResolveHost(query.host_name);
  LogLine(state, address_text);

  auto send_failed = [&](int code) {
    WithContext(state, [&](AppContext& context) {
      LogSendError(context, code);
      WriteLog(context, "Error sending data to patch server.", "", true, kRed);
    });
    return false;
  };
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(kPatchVersionServerPort);
  // A host without an address leaves the datagram without a destination.
  if (inet_pton(AF_INET, address_text.c_str(), &server.sin_addr) != 1) {
    return send_failed(kWsaDestinationAddressRequired);
  }
  // Connected, the socket takes datagrams from the server's address only.
  if (connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    return send_failed(SocketErrorCode(errno));
  }
  std::string request = RequestDatagram(query.request_name);
  if (send(socket_fd.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    return send_failed(SocketErrorCode(errno));
  }
  LogLine(state, "Sent request to patch server.");

  timeval timeout{receive_timeout_ms / 1000, (receive_timeout_ms % 1000) * 1000};
  setsockopt(socket_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::vector<char> buffer(kReceiveBufferBytes);
  ssize_t received;
  do {
    received = recv(socket_fd.get(), buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    // The receive's time-out shows as "would block"; it is a time-out.
    int code = errno == EAGAIN || errno == EWOULDBLOCK ? kWsaTimedOut : SocketErrorCode(errno);
    WithContext(state, [&](AppContext& context) { LogReceiveError(context, code); });
    return false;
  }
  LogLine(state, "Received version information from patch server.");

  std::string_view reply(buffer.data(), static_cast<size_t>(received));
  if (reply.size() < kReplyMagic.size()) {
    LogLine(state, "Unknown response from patch server.", kRed);
    return false;
  }
  if (!EqualsIgnoringAsciiCase(reply.substr(0, kReplyMagic.size()), kReplyMagic)) {
    LogLine(state, "Uknown message type received from patch server", kRed);
    return false;
  }
  std::string_view text = reply.substr(kReplyMagic.size());
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return false;

  std::lock_guard lock(state.mutex);
  std::string* slot = Slot(state, query.kind);
  if (slot != nullptr && state.newest_query[query.kind] == query.number) *slot = text;
  return true;
}

uint32_t PatchVersionServerThread(std::shared_ptr<VersionReplyState> state, VersionQuery query) {
  if (query.kind >= kAutopatcherInfoRequest && query.kind <= kOptionalContentRequest) {
    QueryPatchVersionServer(*state, query);
  }
  return 1;
}

bool AskPatchVersionServer(AppContext& context, VersionRequestKind kind, std::string_view name,
                           int polls, std::string& reply) {
  reply.clear();
  std::shared_ptr<VersionReplyState> state = context.version_replies.state;
  VersionQuery query;
  query.kind = kind;
  query.host_name = PatchHostName();
  {
    std::lock_guard lock(state->mutex);
    std::string* slot = Slot(*state, kind);
    if (slot == nullptr) return false;
    state->VersionRequestName = name;
    slot->clear();
    query.number = ++state->queries_started;
    state->newest_query[kind] = query.number;
    query.request_name = state->VersionRequestName;
    ++state->running_queries;
  }
  try {
    std::thread([state, query] {
      PatchVersionServerThread(state, query);
      FinishQuery(*state);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread there is no answer; the caller goes on to HTTP.
    FinishQuery(*state);
  }

  for (int poll = 0;; ++poll) {
    {
      std::lock_guard lock(state->mutex);
      const std::string& slot = *Slot(*state, kind);
      if (!slot.empty()) {
        reply = slot;
        return true;
      }
    }
    if (poll >= polls) return false;
    context.clock.Sleep(kPollMilliseconds);
  }
}

std::string VersionReplyText(AppContext& context, VersionRequestKind kind) {
  VersionReplyState& state = *context.version_replies.state;
  std::lock_guard lock(state.mutex);
  const std::string* slot = Slot(state, kind);
  return slot != nullptr ? *slot : "";
}

bool WaitForVersionQueries(AppContext& context, int timeout_ms) {
  VersionReplyState& state = *context.version_replies.state;
  std::unique_lock lock(state.mutex);
  return state.queries_ended.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                      [&] { return state.running_queries == 0; });
}

}  // namespace ravelin
