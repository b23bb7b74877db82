/*
 * Asks the patch version server for a manifest with one UDP datagram and hands the answer between
 * threads through a shared VersionReplyState. AskPatchVersionServer registers a query, starts a
 * detached thread and polls the slot; the thread runs QueryPatchVersionServer, which sends,
 * receives, checks the magic and fills the slot, after which FinishQuery counts the query out. The
 * state's mutex guards the slots, the query numbers, the running count and the context pointer,
 * and is not held during network calls or between polls. WaitForVersionQueries waits for the
 * running count to reach zero.
 */
#include "net/version_query.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "net/patch_host.h"
#include "platform/ascii.h"
#include "platform/mutex.h"
#include "platform/network_state.h"
#include "platform/sockets.h"

namespace ravelin {
namespace {

constexpr int kPollMilliseconds = 100;
// No UDP datagram is longer than this, so the buffer never cuts an answer short.
constexpr size_t kReceiveBufferBytes = 65535;
// What the log names a datagram without a destination by.
constexpr int kWsaDestinationAddressRequired = 10039;

struct SocketErrorName {
  int code;
  const char* receive;  // nullptr: the receive's text for other failures
  const char* send;     // nullptr: the send's text for other failures
};

// Codes must be unique, as the lookup stops at the first match. The trailing space parts a name
// from the text that LogSendError appends.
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
std::string* Slot(VersionReplyState& state, int32_t kind) REQUIRES(state.mutex) {
  // The pointer leads into the state itself, so a caller must be done with it before letting go of
  // the mutex.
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
void WithContext(VersionReplyState& state, Write write) EXCLUDES(state.mutex) {
  // The mutex stays held while `write` runs, so the context cannot be detached halfway through a
  // line; `write` must not take the mutex itself.
  MutexLock lock(state.mutex);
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
      // Together with the loop's own step this passes over both letters: "aXQb" is sent as
      // "KXUSab". The match is case-sensitive, so "xq" stays.
      ++i;
    } else {
      datagram += name[i];
    }
  }
  return datagram;
}

void FinishQuery(VersionReplyState& state) EXCLUDES(state.mutex) {
  {
    // The count drops under the mutex, but the notification follows its release, so that a woken
    // waiter can take the mutex at once.
    MutexLock lock(state.mutex);
    --state.running_queries;
  }
  state.queries_ended.NotifyAll();
}

}  // namespace

void LogSendError(AppContext& context, int code) {
  const SocketErrorName* name = FindSocketErrorName(code);
  // The general text serves both a code without a row and a row without a send text: 10036 has
  // only a receive name, so it gives "sendto() Error Code =sendto() failed. 10036".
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
    // Copied out so that the mutex is free during the blocking receive; LogLine below also needs
    // to take it.
    MutexLock lock(state.mutex);
    receive_timeout_ms = state.receive_timeout_ms;
  }
  // The system's sockets need no start-up here; the program's line stays.
  LogLine(state, "WSAStartup Success.");

  UdpSocket socket;
  if (!socket.Open().ok()) {
    int code = socket.last_error_number();
    WithContext(state, [&](AppContext& context) {
      WriteLog(context, LoadTableMessage(context, kMsgError),
               ": socket() Error Code = " + std::to_string(code), true, kRed);
    });
    return false;
  }
  LogLine(state, "Socket Bound Success.");

  LogLine(state, query.host_name);
  uint32_t address = 0;
  bool found = LookUpHostAddress(query.host_name, address).ok();
  LogLine(state, found ? DottedAddressText(address) : "");

  // Returns false so that each failing step can log and leave in one statement.
  auto send_failed = [&](int code) {
    WithContext(state, [&](AppContext& context) {
      LogSendError(context, code);
      WriteLog(context, "Error sending data to patch server.", "", true, kRed);
    });
    return false;
  };
  // A host without an address leaves the datagram without a destination.
  if (!found) return send_failed(kWsaDestinationAddressRequired);
  // Connected, the socket takes datagrams from the server's address only.
  if (!socket.Connect(address, kPatchVersionServerPort).ok()) {
    return send_failed(socket.last_error_number());
  }
  if (!socket.Send(RequestDatagram(query.request_name)).ok()) {
    return send_failed(socket.last_error_number());
  }
  LogLine(state, "Sent request to patch server.");

  std::string datagram;
  if (!socket.Receive(datagram, kReceiveBufferBytes, receive_timeout_ms).ok()) {
    int code = socket.last_error_number();
    WithContext(state, [&](AppContext& context) { LogReceiveError(context, code); });
    return false;
  }
  LogLine(state, "Received version information from patch server.");

  std::string_view reply(datagram);
  // Has to come before the cut after the magic, since substr throws when its start lies past the
  // end.
  if (reply.size() < kReplyMagic.size()) {
    LogLine(state, "Unknown response from patch server.", kRed);
    return false;
  }
  if (!EqualsIgnoringAsciiCase(reply.substr(0, kReplyMagic.size()), kReplyMagic)) {
    LogLine(state, "Uknown message type received from patch server", kRed);
    return false;
  }
  std::string_view text = reply.substr(kReplyMagic.size());
  // Without a zero byte, find gives npos and substr keeps the whole text; "KXSU1.2", a zero byte
  // and "x" give "1.2".
  text = text.substr(0, text.find('\0'));
  // An empty slot means "no answer yet" to the polling caller, so an answer without text is never
  // stored.
  if (text.empty()) return false;

  MutexLock lock(state.mutex);
  std::string* slot = Slot(state, query.kind);
  // If query 2 of a kind started while query 1 was waiting, newest_query holds 2 and the answer to
  // 1 is dropped, though the call still returns true. The null test comes first, so a kind without
  // a slot never indexes newest_query.
  if (slot != nullptr && state.newest_query[query.kind] == query.number) *slot = text;
  return true;
}

uint32_t PatchVersionServerThread(std::shared_ptr<VersionReplyState> state, VersionQuery query) {
  if (query.kind >= kAutopatcherInfoRequest && query.kind <= kOptionalContentRequest) {
    // The result is not passed on: the caller learns of an answer only through the slot.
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
    MutexLock lock(state->mutex);
    std::string* slot = Slot(*state, kind);
    if (slot == nullptr) return false;
    state->VersionRequestName = name;
    // Clearing the slot and becoming the newest query happen under one lock; otherwise a late
    // answer to the previous query could land in the freshly emptied slot.
    slot->clear();
    query.number = ++state->queries_started;
    state->newest_query[kind] = query.number;
    query.request_name = state->VersionRequestName;
    // Counted before the thread exists, so that WaitForVersionQueries cannot see zero while a
    // query is about to start.
    ++state->running_queries;
  }
  try {
    // The lambda owns copies of the shared_ptr and the query, because the detached thread may
    // still run after this function has returned.
    std::thread([state, query] {
      PatchVersionServerThread(state, query);
      FinishQuery(*state);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread there is no answer; the caller goes on to HTTP.
    FinishQuery(*state);
  }

  // Looks first and sleeps afterwards: 30 polls make up to 31 looks with 30 sleeps of 100 ms
  // between them, and 0 polls still look once. The lock ends before the sleep, so the query thread
  // can store its answer meanwhile.
  for (int poll = 0;; ++poll) {
    {
      MutexLock lock(state->mutex);
      // Needs no null test, as a kind without a slot has already returned above.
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
  MutexLock lock(state.mutex);
  const std::string* slot = Slot(state, kind);
  // The returned copy is made before the lock is released, so a query thread cannot change the
  // text during copying.
  return slot != nullptr ? *slot : "";
}

bool WaitForVersionQueries(AppContext& context, int timeout_ms) {
  VersionReplyState& state = *context.version_replies.state;
  MutexLock lock(state.mutex);
  // One fixed deadline for the whole wait: a wake-up with queries still running does not extend
  // it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (state.running_queries != 0) {
    // On a timeout the count is read once more, since the last query may have ended just as the
    // time ran out.
    if (!state.queries_ended.WaitUntil(state.mutex, give_up)) return state.running_queries == 0;
  }
  return true;
}

}  // namespace ravelin
