#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane_test {

struct HttpResponse {
    int status = 200;
    std::string body;
    // e.g. {"Location", "..."}. A "Content-Length" given here replaces the body's own
    // length, so a longer one makes a truncated answer.
    std::vector<std::pair<std::string, std::string>> headers;
    // Above 0: the body is sent one byte at a time, this many milliseconds apart, until
    // the client hangs up or the server stops.
    int trickleMilliseconds = 0;
    // How many bytes each step of a trickle sends.
    std::size_t trickleBytes = 1;
    // The body is sent again and again until the client hangs up or the server stops. No
    // Content-Length is sent unless headers give one, so the body has no announced end.
    bool endless = false;
    // Run by the server once the request has arrived, before it answers: lets a test change
    // the client's files while the client waits for this answer.
    std::function<void()> beforeAnswer = nullptr;
};

// An HTTPS server on 127.0.0.1 (a free port) for tests. It makes its own key and a
// self-signed certificate for 127.0.0.1 and localhost in workDir. Paths not served
// answer 404. One request per connection, answered in a background thread. Stops in
// its destructor.
class TestHttpsServer {
public:
    explicit TestHttpsServer(const std::string& workDir);
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    // path as requested, e.g. "/app-store/corvane/app_manifest.xml".
    void Serve(const std::string& path, const HttpResponse& response);
    void Serve(const std::string& path, const std::string& body);

    // "https://127.0.0.1:<port>/app-store/corvane/"
    std::string BaseUrl() const;
    // PEM file holding the server's certificate, for the client to trust.
    std::string CaFile() const;
    int Port() const;
    // Paths requested so far, in order.
    std::vector<std::string> RequestLog() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name;
    bool hadValue = false;
    std::string oldValue;
};

}  // namespace corvane_test
