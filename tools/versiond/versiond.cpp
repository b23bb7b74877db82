// ravelin-versiond: the patch version server that a publisher runs beside the
// HTTP patch host. It answers the updater's one-datagram manifest queries
// from the same folder that the HTTP host serves.
//
//   ravelin-versiond [--port PORT] [--address ADDR] FOLDER
//   ravelin-versiond --help | --version
//
// Listens on UDP port 5121 of every IPv4 address unless told otherwise. Each
// request is logged on standard error with the peer, the name and what came
// of it. SIGTERM or SIGINT ends it with status 0; a usage error ends it with
// status 2, a folder or address it cannot use with status 1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/file_descriptor_posix.h"
#include "tools/versiond/version_server.h"

namespace {

using ravelin::FileDescriptor;
namespace versiond = ravelin::versiond;

constexpr char kUsage[] =
    "usage: ravelin-versiond [--port PORT] [--address ADDR] FOLDER\n"
    "\n"
    "Answers the updater's UDP manifest queries: a datagram \"KXUS\" + NAME gets\n"
    "\"KXSU\" + the contents of FOLDER/xq_NAME.txt (NAME in lower case), the same\n"
    "file the HTTP patch host serves. Names hold only ASCII letters, digits, \"_\"\n"
    "and \"-\"; a manifest must fit one datagram (65503 bytes). Files are read\n"
    "afresh for every request.\n"
    "\n"
    "  --port PORT     UDP port to listen on (default 5121)\n"
    "  --address ADDR  IPv4 address to listen on (default: all)\n"
    "  --help          show this text\n"
    "  --version       show the program's version\n";

// Written by the signal handler: the flag is looked at between two batches
// of requests, the pipe wakes poll() when no request is waiting.
int stop_pipe_write = -1;
volatile sig_atomic_t stop_requested = 0;

void RequestStop(int) {
  int saved = errno;
  stop_requested = 1;
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(stop_pipe_write, &byte, 1);
  errno = saved;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "ravelin-versiond: %s\nTry \"ravelin-versiond --help\".\n", message.c_str());
  return 2;
}

bool ParsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  port = static_cast<int>(ravelin::LeadingDecimalNumber(text));
  return port >= 1 && port <= 65535;
}

std::string PeerText(const sockaddr_in& peer) {
  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  return std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
}

void AppendLogLine(std::string& log, const sockaddr_in& peer, const versiond::Answer& answer) {
  log += PeerText(peer);
  if (answer.has_magic) log += " \"" + answer.name + "\"";
  log += ": " + answer.outcome + "\n";
}

// How many requests one system call takes in, and their buffers: each as
// large as the largest datagram, so that a request is seen whole. Only the
// pages that datagrams fill are ever touched.
constexpr unsigned kBatchSize = 32;
constexpr size_t kDatagramBytes = 65536;

// The requests that are waiting are taken in together and answered in
// order; their log lines go out in one write, before the replies, so that
// whoever got a reply finds the line of its request in the log already.
int Serve(int socket_fd, int stop_fd, const std::string& folder) {
  std::unique_ptr<char[]> buffers(new char[kBatchSize * kDatagramBytes]);
  std::vector<iovec> vectors(kBatchSize);
  std::vector<sockaddr_in> peers(kBatchSize);
  std::vector<mmsghdr> requests(kBatchSize);
  std::vector<versiond::Answer> answers(kBatchSize);
  std::vector<mmsghdr> replies;
  std::vector<iovec> reply_vectors;
  std::vector<unsigned> replied;  // the request of each reply
  std::string log;
  while (!stop_requested) {
    for (unsigned i = 0; i < kBatchSize; ++i) {
      vectors[i] = {buffers.get() + i * kDatagramBytes, kDatagramBytes};
      requests[i] = {};
      requests[i].msg_hdr.msg_name = &peers[i];
      requests[i].msg_hdr.msg_namelen = sizeof peers[i];
      requests[i].msg_hdr.msg_iov = &vectors[i];
      requests[i].msg_hdr.msg_iovlen = 1;
    }
    int got = recvmmsg(socket_fd, requests.data(), kBatchSize, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd waits[2] = {{socket_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno != EINTR) {
          std::fprintf(stderr, "ravelin-versiond: poll: %s\n", std::strerror(errno));
          return 1;
        }
        if (waits[1].revents != 0) return 0;
      } else if (errno != EINTR && errno != ECONNREFUSED) {
        // An ICMP error of an earlier reply shows up as ECONNREFUSED; it
        // concerns that peer only.
        std::fprintf(stderr, "ravelin-versiond: recvmmsg: %s\n", std::strerror(errno));
      }
      continue;
    }

    log.clear();
    replies.clear();
    reply_vectors.clear();
    replied.clear();
    // Every request of the batch arrived before the folder is opened, so
    // each one sees the folder as it was after its arrival, as if it were
    // opened for each.
    versiond::FolderView view(folder);
    for (unsigned i = 0; i < static_cast<unsigned>(got); ++i) {
      answers[i] = versiond::AnswerRequest(
          view, std::string_view(buffers.get() + i * kDatagramBytes, requests[i].msg_len));
      AppendLogLine(log, peers[i], answers[i]);
      if (answers[i].send) {
        replied.push_back(i);
        reply_vectors.push_back({answers[i].datagram.data(), answers[i].datagram.size()});
      }
    }
    std::fwrite(log.data(), 1, log.size(), stderr);
    for (size_t r = 0; r < replied.size(); ++r) {
      mmsghdr reply{};
      reply.msg_hdr.msg_name = &peers[replied[r]];
      reply.msg_hdr.msg_namelen = requests[replied[r]].msg_hdr.msg_namelen;
      reply.msg_hdr.msg_iov = &reply_vectors[r];
      reply.msg_hdr.msg_iovlen = 1;
      replies.push_back(reply);
    }
    // A reply that cannot be sent fails its call alone: it is logged and
    // the rest go on.
    for (size_t next = 0; next < replies.size();) {
      int sent = sendmmsg(socket_fd, replies.data() + next,
                          static_cast<unsigned>(replies.size() - next), 0);
      if (sent > 0) {
        next += static_cast<size_t>(sent);
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else {
        versiond::Answer& answer = answers[replied[next]];
        answer.outcome = std::string("the reply was not sent: ") + std::strerror(errno);
        log.clear();
        AppendLogLine(log, peers[replied[next]], answer);
        std::fwrite(log.data(), 1, log.size(), stderr);
        ++next;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int port = versiond::kDefaultPort;
  std::string address_text = "0.0.0.0";
  std::string folder;
  std::vector<std::string> words(argv + 1, argv + argc);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (word == "--version") {
      std::printf("ravelin-versiond %s\n", RAVELIN_VERSION_TEXT);
      return 0;
    }
    if (word == "--port" || word == "--address") {
      if (i + 1 >= words.size()) return UsageError("option \"" + word + "\" needs a value");
      const std::string& value = words[++i];
      if (word == "--address") {
        address_text = value;
      } else if (!ParsePort(value, port)) {
        return UsageError("not a port: " + value);
      }
    } else if (word.size() > 1 && word[0] == '-') {
      return UsageError("unknown option \"" + word + "\"");
    } else if (folder.empty()) {
      folder = word;
    } else {
      return UsageError("one FOLDER only, not also \"" + word + "\"");
    }
  }
  if (folder.empty()) return UsageError("no FOLDER given");

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address_text.c_str(), &address.sin_addr) != 1) {
    return UsageError("not an IPv4 address: " + address_text);
  }
  struct stat folder_status;
  if (stat(folder.c_str(), &folder_status) != 0) {
    std::fprintf(stderr, "ravelin-versiond: cannot use the folder %s: %s\n", folder.c_str(),
                 std::strerror(errno));
    return 1;
  }
  if (!S_ISDIR(folder_status.st_mode)) {
    std::fprintf(stderr, "ravelin-versiond: cannot use the folder %s: not a folder\n",
                 folder.c_str());
    return 1;
  }

  int stop_pipe[2];
  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "ravelin-versiond: pipe: %s\n", std::strerror(errno));
    return 1;
  }
  FileDescriptor stop_read(stop_pipe[0]);
  FileDescriptor stop_write(stop_pipe[1]);
  stop_pipe_write = stop_write.get();
  struct sigaction stop = {};
  stop.sa_handler = RequestStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  // A closed log pipe must not end the server.
  signal(SIGPIPE, SIG_IGN);

  FileDescriptor socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!socket_fd) {
    std::fprintf(stderr, "ravelin-versiond: socket: %s\n", std::strerror(errno));
    return 1;
  }
  if (bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "ravelin-versiond: cannot listen on %s: %s\n", PeerText(address).c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "ravelin-versiond: answering on %s from %s\n", PeerText(address).c_str(),
               folder.c_str());
  int status = Serve(socket_fd.get(), stop_read.get(), folder);
  if (status == 0) std::fputs("ravelin-versiond: stopped\n", stderr);
  return status;
}
