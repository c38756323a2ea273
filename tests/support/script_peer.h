// A scripted peer in a child process: /usr/bin/python3 runs a peer program with its end of
// a socket pair and a script, and what it prints comes back over a pipe. For host-only
// tests (it forks and executes a program); header-only, so that no other build sees it.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace testing_support {

// The path of a peer program in tests/ssl/, found beside $KESTRAV_TEST_DATA (tests/data
// when it is not set).
inline std::string ssl_peer_program(const std::string& name) {
  const char* data = std::getenv("KESTRAV_TEST_DATA");
  return std::string(data != nullptr ? data : "tests/data") + "/../ssl/" + name;
}

struct ScriptProcess {
  int fd = -1;   // our end of the socket pair
  int pid = -1;  // the child
  int out = -1;  // the child's standard output
};

// Starts `program` with the script; all three stay -1 (and the test fails) when there is
// no socket pair or pipe.
inline ScriptProcess start_script_peer(const std::string& program, const std::string& script) {
  ScriptProcess p;
  int fds[2];
  int pipe_fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || ::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "no socket pair";
    return p;
  }
  p.pid = ::fork();
  if (p.pid == 0) {
    ::close(fds[0]);
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], 1);
    const std::string peer_fd = std::to_string(fds[1]);
    ::execl("/usr/bin/python3", "/usr/bin/python3", program.c_str(), peer_fd.c_str(), script.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(pipe_fds[1]);
  p.fd = fds[0];
  p.out = pipe_fds[0];
  return p;
}

// Closes our end (the peer then sees the end of the stream), reads all the peer printed,
// closes the pipe and waits for the child; its wait status goes to *status (0 when there
// was no child). Safe to call again.
inline std::string finish_script_peer(ScriptProcess* p, int* status = nullptr) {
  if (p->fd >= 0) ::close(p->fd);
  p->fd = -1;
  std::string text;
  char chunk[4096];
  for (ssize_t n; p->out >= 0 && (n = ::read(p->out, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (p->out >= 0) ::close(p->out);
  p->out = -1;
  int got = 0;
  if (p->pid > 0) ::waitpid(p->pid, &got, 0);
  p->pid = -1;
  if (status != nullptr) *status = got;
  return text;
}

}  // namespace testing_support
