/*
 * Moves the test program into its own namespaces by running it twice. The first run sets an
 * environment marker and replaces itself with `unshare`, which starts the same executable again;
 * the second run finds the marker, brings loopback up and covers the hosts file. The helpers that
 * change hosts, host name or interfaces test the same marker and throw without it, so the machine
 * itself is not changed by mistake.
 */
#include "tests/support/private_network.h"

#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/support/run_command.h"

namespace ravelin::test_support {
namespace {

constexpr char kMarker[] = "RAVELIN_PRIVATE_NETWORK";

// Reports the current errno, so it has to be called directly after the call that failed.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "private network for the tests: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(1);
}

void BringLoopbackUp() {
  int socket_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) Fail("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(socket_fd, SIOCGIFFLAGS, &request) != 0) Fail("reading the flags of lo");
  request.ifr_flags |= IFF_UP;
  if (ioctl(socket_fd, SIOCSIFFLAGS, &request) != 0) Fail("bringing lo up");
  close(socket_fd);
}

// The hosts file of the namespaces: a copy of the machine's, mounted over it,
// so that a test may add names without touching the machine.
void MountPrivateHostsFile() {
  // Without private propagation, the bind mount below could spread to other mount namespaces.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail("mount private");
  char path[] = "/tmp/ravelin-hosts-XXXXXX";
  int file = mkstemp(path);
  if (file < 0) Fail("mkstemp");
  const char base[] = "127.0.0.1\tlocalhost\n";
  if (write(file, base, sizeof base - 1) != static_cast<ssize_t>(sizeof base - 1)) Fail("write");
  close(file);
  if (mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) Fail("mounting /etc/hosts");
  // The mount keeps the file reachable; the name is not needed any more.
  unlink(path);
}

}  // namespace

void EnterPrivateNetwork(int argc, char** argv) {
  if (InPrivateNetwork()) {
    BringLoopbackUp();
    MountPrivateHostsFile();
    return;
  }
  // readlink does not terminate its result, hence the byte held back here and the zero stored
  // after the call.
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) Fail("/proc/self/exe");
  self[length] = '\0';
  setenv(kMarker, "1", 1);
  // A new process namespace holds only children of `unshare`, so --fork is needed to make the
  // program its first process. --kill-child ends that process if `unshare` dies, and --mount-proc
  // makes /proc show the new namespace. The caller's own arguments follow, so test filters survive
  // the restart.
  std::vector<char*> arguments = {const_cast<char*>("unshare"),
                                  const_cast<char*>("--user"),
                                  const_cast<char*>("--map-root-user"),
                                  const_cast<char*>("--net"),
                                  const_cast<char*>("--mount"),
                                  const_cast<char*>("--uts"),
                                  const_cast<char*>("--pid"),
                                  const_cast<char*>("--fork"),
                                  const_cast<char*>("--kill-child"),
                                  const_cast<char*>("--mount-proc"),
                                  const_cast<char*>("--"),
                                  self};
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  // Replacing the process discards whatever stdio still buffers.
  std::fflush(nullptr);
  execvp("unshare", arguments.data());
  // Reached only when execvp failed, as it does not return otherwise.
  Fail("starting unshare");
}

bool InPrivateNetwork() {
  const char* marker = std::getenv(kMarker);
  return marker != nullptr && std::strcmp(marker, "1") == 0;
}

void AddHostsEntry(std::string_view address, std::string_view name) {
  if (!InPrivateNetwork()) throw std::logic_error("AddHostsEntry outside the private network");
  std::ofstream hosts("/etc/hosts", std::ios::app);
  hosts << address << '\t' << name << '\n';
  // Flushing here brings a failed write to light and lets a lookup made right afterwards see the
  // line.
  if (!hosts.flush()) throw std::runtime_error("cannot write /etc/hosts");
}

void SetHostName(const std::string& name) {
  if (!InPrivateNetwork()) throw std::logic_error("SetHostName outside the private network");
  if (sethostname(name.data(), name.size()) != 0) {
    throw std::runtime_error(std::string("sethostname: ") + std::strerror(errno));
  }
}

LanInterface::LanInterface(std::string_view address_with_prefix) {
  if (!InPrivateNetwork()) throw std::logic_error("LanInterface outside the private network");
  // A veth end has a carrier only while its peer is up too, so both ends are raised. The && chain
  // stops at the first failing step and passes its status on.
  std::string command = std::string("ip link add ") + kName + " type veth peer name lan1" +
                        " && ip addr add " + std::string(address_with_prefix) + " dev " + kName +
                        " && ip link set lan1 up && ip link set " + kName + " up";
  CommandResult result = RunCommand(command);
  if (result.status != 0)
    throw std::runtime_error("cannot make the LAN interface: " + result.output);
}

// Deleting one end of a veth pair removes the other as well.
LanInterface::~LanInterface() { RunCommand(std::string("ip link del ") + kName); }

}  // namespace ravelin::test_support
