#include <winsock2.h>

#include "platform/platform.h"

namespace platform {

namespace {

// WinSock needs starting once per process before the first socket call; the host has
// connected its sockets already, so this only adds the library's own reference.
void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

SOCKET native(int socket) { return static_cast<SOCKET>(static_cast<unsigned int>(socket)); }

// WinSock takes a negative length as a huge one; refuse it as the device's stack would.
bool refused(int length) {
  if (length >= 0) return false;
  WSASetLastError(WSAEINVAL);
  return true;
}

}  // namespace

int socket_send(int socket, const void* bytes, int length) {
  if (refused(length)) return -1;
  start_winsock();
  int n = send(native(socket), static_cast<const char*>(bytes), length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int socket_receive(int socket, void* buffer, int length) {
  if (refused(length)) return -1;
  start_winsock();
  int n = recv(native(socket), static_cast<char*>(buffer), length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void socket_shutdown(int socket) {
  start_winsock();
  shutdown(native(socket), SD_BOTH);
}

void socket_close(int socket) {
  start_winsock();
  closesocket(native(socket));
}

// WinSock's codes are the device's numbering already.
int socket_last_error() { return WSAGetLastError(); }

void socket_set_last_error(int code) { WSASetLastError(code); }

}  // namespace platform
