#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "net/version_protocol.h"

namespace ravelin {

// The one-datagram query to the patch version server: "KXUS" + a manifest
// name to UDP port 5121 of the patch host, answered by "KXSU" + the
// manifest's text. It is tried before HTTP because one datagram is faster
// than a connection; a caller that gets no answer in time fetches the
// manifest over HTTP instead.
//
// Each query runs on a short-lived thread of its own, which the caller
// never joins: the caller polls the reply slot of its kind and gives up
// after a number of polls (AskPatchVersionServer). The thread shares only
// the context's VersionReplyState (core/app_context.h), which it holds
// through a shared_ptr, so that it may safely outlive both the caller's
// wait and the context. It writes its debug lines through the context while
// that lives, under the state's mutex, and none once the context has gone;
// the context's destructor waits for a line being written, so a front end
// must be able to finish a log line without the help of the thread that
// destroys the context.
//
// The query's socket is connected to the server's address, so that the
// system drops datagrams from anyone else; its receive gives up after the
// state's receive_timeout_ms, so that every query thread ends; and a slot
// takes an answer only from the newest query of its kind, so that a late
// answer never lands in the slot of a query that came after it.

// What is asked for; each kind has its reply slot in VersionReplyState.
enum VersionRequestKind : int32_t {
  kAutopatcherInfoRequest = 0,  // AutopatcherInfoReply
  kGameInfoRequest = 1,         // GameInfoReply
  kSpareInfoRequest = 2,        // SpareInfoReply
  kOptionalContentRequest = 3,  // OptionalContentReply
};

// One query, as its thread gets it. The caller takes the name and the host
// when it starts the query, so that a query never asks with the name or
// host of a later one.
struct VersionQuery {
  int32_t kind = 0;
  uint64_t number = 0;       // the query's number in VersionReplyState
  std::string request_name;  // VersionRequestName when the query started
  std::string host_name;     // the patch host's name when the query started
};

// Thread procedure of one query: kinds 0 to 3 run QueryPatchVersionServer
// for the slot of the kind; any other kind does nothing. Always returns 1.
uint32_t PatchVersionServerThread(std::shared_ptr<VersionReplyState> state, VersionQuery query);

// Asks the patch version server once, on the calling thread, waiting at
// most state.receive_timeout_ms for the answer, and writes what happens as
// debug lines. The request sends the name without any "XQ" in it. The
// answer's text (after the magic, up to the end of the datagram or its
// first zero byte) goes into the slot of `query.kind` when the query is
// still the newest of its kind. True when an answer with text came.
bool QueryPatchVersionServer(VersionReplyState& state, const VersionQuery& query)
    EXCLUDES(state.mutex);

// One red debug line each for a failed send and a failed receive. `code` is
// the Windows Sockets number of the failure (UdpSocket::last_error_number).
void LogSendError(AppContext& context, int code);
void LogReceiveError(AppContext& context, int code);

// The calling pattern of every caller: sets VersionRequestName to `name`,
// empties the slot of `kind`, starts a query thread, then looks at the slot
// every 100 ms (through context.clock) until it holds text or `polls` waits
// have passed. True, with the slot's text in `reply`, when it came in time;
// false, with `reply` empty, otherwise (the query may still answer later, but
// only into the slot). Called by the update worker, one query at a time.
bool AskPatchVersionServer(AppContext& context, VersionRequestKind kind, std::string_view name,
                           int polls, std::string& reply);

// How many polls the manifests wait for the server: 3 s.
inline constexpr int kManifestPolls = 30;

// A copy of the slot of `kind`; empty for a kind without one.
std::string VersionReplyText(AppContext& context, VersionRequestKind kind);

// Waits until every query thread of `context` has ended, at most
// `timeout_ms` of real time; true when they have. For tests, and for a
// shutdown that wants the last lines in the log.
bool WaitForVersionQueries(AppContext& context, int timeout_ms);

}  // namespace ravelin
