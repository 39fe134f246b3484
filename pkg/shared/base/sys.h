#pragma once
// System-call failures as Errors, complete writes to file descriptors,
// directory names and directory creation.

#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"

namespace kvx {

// An Error reading "<context>: <cause>", where <cause> is the system's text
// for err with its first letter in lower case ("open ./x: permission
// denied"). ENOENT and ENOTDIR give kNotFound, EACCES and EPERM
// kPermissionDenied, EEXIST kAlreadyExists, anything else kUnknown.
Error SysError(std::string_view context, int err);

// Writes all of data to fd, continuing after short writes and interruptions.
// A failure reads "write <name>: <cause>".
Status WriteAll(int fd, std::string_view data, std::string_view name);

// The directory that holds path: everything before its last '/', "." when
// there is none, "/" for an entry of the root.
std::string DirectoryOf(const std::string& path);

// Creates path and its missing parents with mode; an existing directory is
// left as it is, also when another thread or process creates it meanwhile.
// A failure reads "mkdir <path>: <cause>" for the first directory that could
// not be made ("not a directory" when a file stands in the way).
Status MakeDirs(const std::string& path, unsigned mode);

}  // namespace kvx
