// Running part of a test in a child process: to drop root's rights, or to set a limit that
// must not touch the test program itself.
#pragma once

#include <functional>
#include <string>

// Runs `body` in a forked child and gives back the text it returned (empty: all was well), or
// why the child gave none ("killed by signal 25").
std::string in_child(const std::function<std::string()> &body);

// In a child: when running as root, becomes the user nobody (65534), for whom the file
// system's permissions hold. Empty on success, else why not.
std::string become_plain_user();

// The user a fixture must belong to for become_plain_user's user to own it.
constexpr unsigned PLAIN_USER_ID = 65534;
