#pragma once

namespace ravelin {

// The Windows Sockets number of the system's error `posix_error` (10004 for
// EINTR, 10054 for a refused or reset connection, ...); an error without one
// keeps its own number. For the POSIX implementation files of the platform
// layer and their tests.
int WindowsSocketsNumberOfPosixError(int posix_error);

}  // namespace ravelin
