// SPDX-License-Identifier: MIT
// Run with capabilities (as root, or given them by a service manager), the
// display keeps none. DropPrivileges runs first in main, before any other
// thread exists: it makes the tick thread while real-time priority and
// memory locking may still be granted, then drops every capability from
// every set of both threads (the bounding set too) and sets no-new-privileges,
// so no thread the program or its libraries start later can hold one. Ports
// and files are then opened with the plain permissions of the user it runs as.
#pragma once
#include <string>

namespace hmi {

void DropPrivileges();

// One line for standard error: real-time priority, locked memory and
// capabilities, each granted or not and why.
std::string PrivilegeLine();

// The capabilities any thread of this process still holds, from
// /proc/self/task (0 when none); for the start line and tests.
unsigned long long HeldCapabilities();

} // namespace hmi
