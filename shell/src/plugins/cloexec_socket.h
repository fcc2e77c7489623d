#pragma once
// Sockets the shell's HTTP clients open are closed on exec: the web engine starts its helper
// processes with the descriptors it finds, and a connection must never live on in one of them.
#include <curl/curl.h>
#include <sys/socket.h>

namespace shell::plugins {

// CURLOPT_OPENSOCKETFUNCTION: the socket curl asked for, made close-on-exec as it is created.
inline curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

inline void use_cloexec_sockets(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
}

}  // namespace shell::plugins
