// The loopback server that the transfer tests rely on, checked with plain libcurl.
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpsServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using corvane_test::HttpResponse;
using corvane_test::TempDir;
using corvane_test::TestHttpsServer;

// Checks the loopback HTTPS server used by the transfer tests with plain libcurl and no project
// code. Get runs one request on a fresh easy handle and gathers the body and headers into an
// Answer through Append. The fixture calls curl_global_init once for the suite and builds a new
// temporary folder and server for each test. The tests cover byte-exact bodies, 404 for unmapped
// paths, redirects passed back unfollowed, the request log, the certificate's host name, trust by
// CA file, and a short body. A last test checks that nested ScopedEnv objects restore the
// variable.
struct Answer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
};

// Serves as both the body and the header callback. Returning size * count tells libcurl that every
// byte was taken; a smaller count would make libcurl abort with a write error.
size_t Append(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// caFile "" leaves libcurl's own trust store in place.
Answer Get(const std::string& url, const std::string& caFile, const std::string& resolve = "")
{
    Answer answer;
    CURL* curl = curl_easy_init();
    if (!curl) {
        answer.code = CURLE_FAILED_INIT;
        return answer;
    }
    curl_slist* resolveList = resolve.empty() ? nullptr : curl_slist_append(nullptr, resolve.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    if (resolveList) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolveList);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    // The status is read even when perform failed; the tests look at it only after a CURLE_OK
    // result.
    answer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolveList);
    return answer;
}

class TestHttpsServerTest : public ::testing::Test {
protected:
    // Done once for the suite rather than in each test, so every handle in the suite shares one
    // global init and one cleanup.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    // Declared before server so the folder exists when the server writes into it, and is destroyed
    // after the server has stopped.
    TempDir dir{"corvane-server"};
    TestHttpsServer server{dir.Path()};
};

TEST_F(TestHttpsServerTest, ServesMappedPathsByteForByteAndLogsEveryRequest)
{
    const char raw[] = "a\0b\r\n\xff\x80 end";
    // sizeof raw - 1 drops only the closing zero, so the embedded zero byte stays in the body; the
    // const char* constructor would stop there.
    const std::string binary(raw, sizeof raw - 1);
    server.Serve("/app-store/corvane/file.bin", binary);
    // libcurl follows no redirect unless told to, so the 302 and its Location header come back as
    // sent.
    server.Serve("/app-store/corvane/moved", HttpResponse{302, "", {{"Location", "/elsewhere"}}});

    const Answer served = Get(server.BaseUrl() + "file.bin", server.CaFile());
    EXPECT_EQ(served.code, CURLE_OK);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, binary);

    // No CURLOPT_FAILONERROR is set, so a 404 still counts as a finished transfer with CURLE_OK.
    const Answer missing = Get(server.BaseUrl() + "nothing", server.CaFile());
    EXPECT_EQ(missing.code, CURLE_OK);
    EXPECT_EQ(missing.status, 404);

    const Answer moved = Get(server.BaseUrl() + "moved", server.CaFile());
    EXPECT_EQ(moved.code, CURLE_OK);
    EXPECT_EQ(moved.status, 302);
    EXPECT_NE(moved.headers.find("Location: /elsewhere\r\n"), std::string::npos) << moved.headers;

    // The unmapped path is logged as well, in request order and with the full path.
    EXPECT_EQ(server.RequestLog(),
              (std::vector<std::string>{"/app-store/corvane/file.bin", "/app-store/corvane/nothing",
                                        "/app-store/corvane/moved"}));
    EXPECT_EQ(server.BaseUrl(), "https://127.0.0.1:" + std::to_string(server.Port()) + "/app-store/corvane/");
}

TEST_F(TestHttpsServerTest, CertificateHoldsLocalhostButNoOtherName)
{
    server.Serve("/app-store/corvane/a", "A");
    const std::string port = std::to_string(server.Port());

    const Answer byName = Get("https://localhost:" + port + "/app-store/corvane/a", server.CaFile(),
                              "localhost:" + port + ":127.0.0.1");
    EXPECT_EQ(byName.code, CURLE_OK);
    EXPECT_EQ(byName.body, "A");

    // The name resolves to the same loopback address, but it is not in the certificate, so the
    // handshake fails before any body arrives.
    const Answer otherName = Get("https://updates.example:" + port + "/app-store/corvane/a",
                                 server.CaFile(), "updates.example:" + port + ":127.0.0.1");
    EXPECT_EQ(otherName.code, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(otherName.body.empty());
}

TEST_F(TestHttpsServerTest, ClientThatDoesNotTrustTheCertificateFailsAndServerGoesOn)
{
    server.Serve("/app-store/corvane/a", "A");

    // An empty caFile keeps libcurl's default trust store, which does not hold this server's
    // certificate.
    const Answer systemTrust = Get(server.BaseUrl() + "a", "");
    EXPECT_EQ(systemTrust.code, CURLE_PEER_FAILED_VERIFICATION);

    // A second server has a certificate of its own, so trusting that one does not cover the first
    // server.
    TempDir otherDir{"corvane-server"};
    TestHttpsServer other(otherDir.Path());
    const Answer otherTrust = Get(server.BaseUrl() + "a", other.CaFile());
    EXPECT_EQ(otherTrust.code, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(otherTrust.body.empty());
    // Failed handshakes never reach a request, so the log stays empty, and the trusted request
    // that follows shows the server still answers.
    EXPECT_TRUE(server.RequestLog().empty());

    const Answer trusted = Get(server.BaseUrl() + "a", server.CaFile());
    EXPECT_EQ(trusted.code, CURLE_OK);
    EXPECT_EQ(trusted.body, "A");
}

TEST_F(TestHttpsServerTest, LongerContentLengthGivesATruncatedAnswer)
{
    // The header announces 100 bytes but only 4 are sent; libcurl delivers the 4 and reports
    // CURLE_PARTIAL_FILE.
    server.Serve("/app-store/corvane/cut", HttpResponse{200, "half", {{"Content-Length", "100"}}});
    const Answer cut = Get(server.BaseUrl() + "cut", server.CaFile());
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.body, "half");
}

TEST(ScopedEnv, SetsAndRestores)
{
    // Starting from an unset variable makes the last check prove that the outer object restores
    // "unset" rather than an empty value.
    unsetenv("CORVANE_TEST_ENV");
    {
        corvane_test::ScopedEnv env("CORVANE_TEST_ENV", "one");
        EXPECT_STREQ(std::getenv("CORVANE_TEST_ENV"), "one");
        {
            // The inner object must restore the outer value "one", not unset the variable.
            corvane_test::ScopedEnv inner("CORVANE_TEST_ENV", "two");
            EXPECT_STREQ(std::getenv("CORVANE_TEST_ENV"), "two");
        }
        EXPECT_STREQ(std::getenv("CORVANE_TEST_ENV"), "one");
    }
    EXPECT_EQ(std::getenv("CORVANE_TEST_ENV"), nullptr);
}

}  // namespace
