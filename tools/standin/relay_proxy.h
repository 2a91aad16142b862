#pragma once

// A proxy on 127.0.0.1 for the --proxy tests and benchmarks: an HTTP proxy (absolute-form
// requests) or a SOCKS5 proxy (CONNECT, no authentication), relaying each connection to
// where it asks. It reaches IPv4 addresses and "localhost" only, and looks up no other
// name: the SOCKS5 proxy answers "host unreachable" for one. The HTTP proxy names itself to the server in an X-Forwarded-For line
// ("relay-PORT"), as real proxies do, so that a stand-in can block each proxy on its own.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sh::standin {

class RelayProxy {
public:
    enum class Kind { Http, Socks5 };

    explicit RelayProxy(Kind kind);
    ~RelayProxy();  // ends every relay and joins its threads
    RelayProxy(const RelayProxy&) = delete;
    RelayProxy& operator=(const RelayProxy&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" or "socks5://127.0.0.1:PORT".
    std::string address() const;
    // What the HTTP proxy writes in X-Forwarded-For: "relay-PORT".
    std::string name() const { return "relay-" + std::to_string(m_port); }
    // What each connection asked for, in order: the absolute address of an HTTP proxy
    // request ("http://127.0.0.1:4242/s?..."), or "host:port" of a SOCKS5 CONNECT.
    std::vector<std::string> targets();

private:
    void acceptLoop();
    void serve(int client);
    void track(int fd);
    void untrack(int fd);

    Kind m_kind;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_targets;
    std::vector<int> m_open;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

}  // namespace sh::standin
