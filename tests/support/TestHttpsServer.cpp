#include "tests/support/TestHttpsServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace corvane_test {

namespace {

// Takes the earliest error OpenSSL has queued on this thread; ERR_error_string_n cuts the text to
// the 256-byte buffer and ends it with a NUL.
std::runtime_error OpenSslError(const std::string& what)
{
    char text[256] = "";
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::runtime_error("TestHttpsServer: " + what + ": " + text);
}

// Frees the owned object with Free when it goes out of scope and skips a null pointer; copying is
// deleted so that no object is freed twice.
template <typename T, void (*Free)(T*)>
struct OpenSslPtr {
    T* p = nullptr;
    explicit OpenSslPtr(T* value) : p(value) {}
    ~OpenSslPtr() { if (p) Free(p); }
    OpenSslPtr(const OpenSslPtr&) = delete;
    OpenSslPtr& operator=(const OpenSslPtr&) = delete;
};

void AddExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // The certificate is passed as both issuer and subject because it signs itself, so the "hash"
    // subject key identifier is computed from its own public key.
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext || !X509_add_ext(cert, ext, -1)) {
        // X509_add_ext stores a copy, so ext is freed on failure and on success alike.
        X509_EXTENSION_free(ext);
        throw OpenSslError(std::string("certificate extension ") + value);
    }
    X509_EXTENSION_free(ext);
}

// Passes the open file to write, which returns nonzero on success as OpenSSL's PEM writers do. The
// file is closed before either result is checked, so a failed write still releases it.
void WritePem(const std::string& path, const std::function<int(FILE*)>& write)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("TestHttpsServer: cannot write " + path);
    const int ok = write(file);
    if (std::fclose(file) != 0 || !ok) throw OpenSslError("writing " + path);
}

// A self-signed certificate that serves as its own trust anchor, valid for the loopback
// address and the name localhost.
void MakeKeyAndCertificate(const std::string& keyFile, const std::string& certFile)
{
    OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    if (!key.p) throw OpenSslError("key generation");
    OpenSslPtr<X509, X509_free> cert(X509_new());
    if (!cert.p) throw OpenSslError("X509_new");

    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) throw OpenSslError("RAND_bytes");
    // Clearing the top bit keeps the serial below 2^63: a positive number whose DER form fits in
    // eight content bytes.
    serial[0] &= 0x7f;
    OpenSslPtr<BIGNUM, BN_free> serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!serialNumber.p || !BN_to_ASN1_INTEGER(serialNumber.p, X509_get_serialNumber(cert.p)))
        throw OpenSslError("serial number");

    // Version number 2 stands for X.509 v3, which the extensions below need.
    X509_set_version(cert.p, 2);
    // Valid from an hour before now until 7 × 24 × 3600 = 604800 seconds after now.
    X509_gmtime_adj(X509_getm_notBefore(cert.p), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.p), 7L * 24 * 3600);
    if (!X509_set_pubkey(cert.p, key.p)) throw OpenSslError("X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(cert.p);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Corvane tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer and subject are the same name, so the certificate is self-signed.
    X509_set_issuer_name(cert.p, name);
    // CA:TRUE with keyCertSign lets the client use this same certificate, through CaFile, as the
    // trust anchor of a chain that holds only this certificate.
    AddExtension(cert.p, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.p, NID_key_usage, "critical,digitalSignature,keyCertSign");
    AddExtension(cert.p, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.p, NID_subject_key_identifier, "hash");
    // Host checks match these names; BaseUrl connects to 127.0.0.1.
    AddExtension(cert.p, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (!X509_sign(cert.p, key.p, EVP_sha256())) throw OpenSslError("X509_sign");

    // The key is written without a cipher, so SSL_CTX_use_PrivateKey_file can load it with no
    // passphrase.
    WritePem(keyFile, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.p, nullptr, nullptr, 0, nullptr, nullptr);
    });
    WritePem(certFile, [&](FILE* f) { return PEM_write_X509(f, cert.p); });
}

std::string ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // A status not listed still gets a phrase, so the status line always has its three parts.
    default: return "Status";
    }
}

// Compares header names ASCII case-insensitively, as HTTP treats them. The cast to unsigned char
// keeps tolower defined for bytes above 127.
bool SameHeaderName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

struct TestHttpsServer::Impl {
    std::string keyFile;
    std::string certFile;
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    // Run and Handle's body loops poll the read end; the destructor writes one byte to the write
    // end.
    int wakeRead = -1;
    int wakeWrite = -1;
    int port = 0;
    std::thread thread;

    // Guards responses and log, which both the test thread and the server thread reach. It is
    // mutable so that the const RequestLog can lock it.
    mutable std::mutex mutex;
    // Keyed by the path exactly as the request line gives it, query string included, e.g.
    // "/app-store/corvane/a.txt".
    std::map<std::string, HttpResponse> responses;
    std::vector<std::string> log;

    ~Impl()
    {
        // Only a started thread is stopped. The wake byte is never read, so the pipe stays
        // readable and every later poll on it returns at once: Run stops and any endless or
        // trickled body in progress ends. A write cut short by a signal is retried.
        if (thread.joinable()) {
            const char stop = 'x';
            while (write(wakeWrite, &stop, 1) < 0 && errno == EINTR) {
            }
            thread.join();
        }
        // Also runs when the constructor threw partway, because the unique_ptr member is destroyed
        // then. Only descriptors that were opened are closed, and SSL_CTX_free accepts a null
        // context.
        for (int fd : {listenFd, wakeRead, wakeWrite})
            if (fd >= 0) close(fd);
        SSL_CTX_free(ctx);
    }

    void Run();
    void Handle(int fd);
};

void TestHttpsServer::Impl::Run()
{
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        // Waits with no timeout for a connection or the wake byte. A signal restarts the wait; any
        // other poll error ends the thread.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the wake pipe, readable or hung up, ends the loop before a pending
        // connection is accepted.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Connections are served one after another on this thread, so a trickled or endless
            // answer holds off every other client until it ends.
            Handle(fd);
            close(fd);
        }
    }
}

// One request per connection; the answer closes it.
void TestHttpsServer::Impl::Handle(int fd)
{
    // Five-second timeouts make SSL_read and SSL_write fail on a silent client instead of holding
    // the only server thread.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    SSL* ssl = SSL_new(ctx);
    if (!ssl) return;
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // e.g. a client that refused the certificate
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }

    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the headers or until 64 KiB have arrived; any request
    // body is left unread.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // The path is the text between the first and second spaces of the request line, so "GET /a.txt
    // HTTP/1.1" gives "/a.txt". If the line end or either space is missing, the connection closes
    // unanswered and nothing is logged.
    const std::size_t lineEnd = request.find("\r\n");
    const std::string line = request.substr(0, lineEnd);
    const std::size_t pathStart = line.find(' ');
    const std::size_t pathEnd = line.find(' ', pathStart + 1);
    if (lineEnd == std::string::npos || pathStart == std::string::npos || pathEnd == std::string::npos) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    const std::string path = line.substr(pathStart + 1, pathEnd - pathStart - 1);

    // Unserved paths get this 404. The response is copied under the lock, so a Serve that arrives
    // during the answer does not change it.
    HttpResponse response{404, "Not Found\n", {}};
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Every request with a readable path is logged, whether it is served or not.
        log.push_back(path);
        const auto it = responses.find(path);
        if (it != responses.end()) response = it->second;
    }
    // Runs on the server thread, outside the lock, after the request is read and before any byte
    // of the answer is sent.
    if (response.beforeAnswer) response.beforeAnswer();

    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       ReasonPhrase(response.status) + "\r\nConnection: close\r\n";
    bool hasLength = false;
    for (const auto& header : response.headers) {
        hasLength = hasLength || SameHeaderName(header.first, "Content-Length");
        head += header.first + ": " + header.second + "\r\n";
    }
    // A header that names Content-Length replaces the body's own length. For example, body "<u>"
    // with Content-Length 500 sends 3 of the 500 announced bytes, and the client sees a truncated
    // transfer. An endless body announces no length.
    if (!hasLength && !response.endless) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "\r\n";
    const bool trickle = response.trickleMilliseconds > 0;
    // A trickled body is left out here and sent by the loop further down.
    const std::string message = trickle ? head : head + response.body;

    std::size_t sent = 0;
    while (sent < message.size()) {
        const int n = SSL_write(ssl, message.data() + sent, static_cast<int>(message.size() - sent));
        // A failed write leaves sent short of the message size, which keeps both body loops from
        // running.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // Sends the whole body again and again. poll with a zero timeout checks for the wake byte
    // without waiting, and a failed write, such as to a client that hung up, also ends the loop.
    // An empty body sends nothing.
    for (bool more = response.endless && sent == message.size() && !response.body.empty(); more;) {
        pollfd wake = {wakeRead, POLLIN, 0};
        more = poll(&wake, 1, 0) == 0 &&
               SSL_write(ssl, response.body.data(), static_cast<int>(response.body.size())) > 0;
    }
    // Waiting on the wake pipe between bytes lets the destructor stop a trickle at once.
    const std::size_t step = std::max<std::size_t>(1, response.trickleBytes);
    // A trickleBytes of 0 still sends one byte per step. For example, 100000 bytes at 20 per step
    // and 10 ms per step make 5000 steps, about 50 s at 2000 bytes a second. The poll timeout is
    // the pause, and the last step sends whatever remains.
    for (std::size_t i = 0; trickle && sent == message.size() && i < response.body.size(); i += step) {
        pollfd wake = {wakeRead, POLLIN, 0};
        if (poll(&wake, 1, response.trickleMilliseconds) != 0) break;
        const int bytes = static_cast<int>(std::min(step, response.body.size() - i));
        if (SSL_write(ssl, response.body.data() + i, bytes) <= 0) break;
    }
    // Clearing the queue keeps errors from this connection out of the thread's next one.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
}

TestHttpsServer::TestHttpsServer(const std::string& workDir) : impl(std::make_unique<Impl>())
{
    // A client that hangs up mid-answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);

    impl->keyFile = workDir + "/test-server-key.pem";
    impl->certFile = workDir + "/test-server-cert.pem";
    MakeKeyAndCertificate(impl->keyFile, impl->certFile);

    // A client that offers only protocols older than TLS 1.2 fails the handshake.
    impl->ctx = SSL_CTX_new(TLS_server_method());
    if (!impl->ctx) throw OpenSslError("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(impl->ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_file(impl->ctx, impl->certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl->ctx, impl->keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw OpenSslError("loading the certificate and key");

    // Binding port 0 lets the kernel choose a free port, which getsockname then reads back into
    // address.
    impl->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->listenFd < 0) throw std::runtime_error("TestHttpsServer: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(impl->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(impl->listenFd, 16) != 0 ||
        getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("TestHttpsServer: cannot listen on 127.0.0.1");
    impl->port = ntohs(address.sin_port);

    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("TestHttpsServer: pipe failed");
    impl->wakeRead = wake[0];
    impl->wakeWrite = wake[1];
    // Started last, so Run sees every field already set. It reaches them through impl, which lives
    // until the Impl destructor has joined the thread.
    impl->thread = std::thread([this] { impl->Run(); });
}

// Destroying impl stops the thread. This is defined here, where Impl is a complete type, as
// unique_ptr requires.
TestHttpsServer::~TestHttpsServer() = default;

// Replaces any response already set for path; the change applies from the next request the server
// reads.
void TestHttpsServer::Serve(const std::string& path, const HttpResponse& response)
{
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->responses[path] = response;
}

void TestHttpsServer::Serve(const std::string& path, const std::string& body)
{
    Serve(path, HttpResponse{200, body, {}});
}

std::string TestHttpsServer::BaseUrl() const
{
    return "https://127.0.0.1:" + std::to_string(impl->port) + "/app-store/corvane/";
}

std::string TestHttpsServer::CaFile() const
{
    return impl->certFile;
}

int TestHttpsServer::Port() const
{
    return impl->port;
}

// Returns a copy taken under the lock, so the caller can read it while the server goes on logging.
std::vector<std::string> TestHttpsServer::RequestLog() const
{
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->log;
}

// Records whether name was set and its old value, then overwrites it. An empty value is set, not
// removed.
ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name(name)
{
    if (const char* old = std::getenv(name.c_str())) {
        hadValue = true;
        oldValue = old;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

// A variable that was not set before is removed, not left empty.
ScopedEnv::~ScopedEnv()
{
    if (hadValue)
        setenv(name.c_str(), oldValue.c_str(), 1);
    else
        unsetenv(name.c_str());
}

}  // namespace corvane_test
