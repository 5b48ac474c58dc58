#include "LoopbackServer.h"
#include "QtPrinters.h"

#include "services/HttpClient.h"
#include "services/Redaction.h"
#include "services/UpdateCheckService.h"
#include "services/UrlQuery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

HttpRequest get(const QString& url) {
    HttpRequest r;
    r.url = QUrl(url, QUrl::StrictMode);
    return r;
}

HttpError failure(const HttpRequest& request) {
    try {
        HttpClient().send(request);
    } catch (const HttpError& e) {
        return e;
    }
    ADD_FAILURE() << "request succeeded";
    return HttpError(HttpError::Kind::transport, {});
}

std::string feed(const std::string& version, const std::string& build, const std::string& extra = "") {
    return R"({"version":")" + version + R"(","build":)" + build + extra + "}";
}

} // namespace

// Every reserved byte is percent-encoded ('+' too, which servers read as a blank).
TEST(HttpClientTest, QueriesAreEncodedAndOnlyHttpAddressesTakeThem) {
    UrlQuery query;
    query.add(QStringLiteral("query"), QStringLiteral("A+B C&d=\"e\"\\/é?#%")).add(QStringLiteral("t"), QStringLiteral("Café~-._"));
    EXPECT_EQ(query.encoded(), "query=A%2BB%20C%26d%3D%22e%22%5C%2F%C3%A9%3F%23%25&t=Caf%C3%A9~-._");
    for (const char* bad : {"", "no scheme", "/relative/path", "ftp://host/x", "file:///etc/passwd", "http://"}) {
        EXPECT_FALSE(UrlQuery::withQuery(QString::fromLatin1(bad), query).has_value()) << bad;
    }
    EXPECT_EQ(UrlQuery::withQuery(QStringLiteral("http://h/p?old=1"), UrlQuery())->toEncoded(), "http://h/p");
}

// The deadline covers the whole exchange, and a body above the cap fails with
// or without a Content-Length (chunked answers are stopped by the running count).
TEST(HttpClientTest, DeadlineAndBodyCap) {
    LoopbackServer server;
    LoopbackServer::Response slow(200, "{}");
    slow.delay = 3s;
    LoopbackServer::Response trickle(200, std::string(100, 'x'));
    trickle.trickleInterval = 40ms; // never idle, 4 s in all
    server.script("GET", "/slow", {slow});
    server.script("GET", "/trickle", {trickle});
    for (const char* path : {"/slow", "/trickle"}) {
        HttpRequest request = get(server.url(path));
        request.timeout = 300ms;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure(request).kind(), HttpError::Kind::timedOut) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << path;
    }
    for (const std::size_t size : {1000, 1001}) {
        LoopbackServer::Response chunked(200, std::string(size, 'b'));
        chunked.trickleInterval = 1ms;
        chunked.trickleBytes = 400;
        server.script("GET", "/plain", {{200, std::string(size, 'a')}});
        server.script("GET", "/chunked", {chunked});
        for (const char* path : {"/plain", "/chunked"}) {
            HttpRequest request = get(server.url(path));
            request.maxBodyBytes = 1000;
            if (size == 1000) {
                EXPECT_EQ(HttpClient().send(request).body.size(), 1000) << path;
            } else {
                EXPECT_EQ(failure(request).kind(), HttpError::Kind::tooLarge) << path;
            }
        }
    }
    server.script("GET", "/big", {{200, std::string(5 * 1024 * 1024, 'a')}});
    EXPECT_EQ(failure(get(server.url("/big"))).kind(), HttpError::Kind::tooLarge); // default 4 MiB
}

TEST(HttpClientTest, RedirectsOnlyWithoutCredentialsAndNeverAwayFromLoopback) {
    LoopbackServer origin;
    LoopbackServer other;
    LoopbackServer proxy;
    LoopbackServer::Response moved(302);
    moved.headers = {{"Location", other.url("/landing").toStdString()}};
    LoopbackServer::Response away(302);
    away.headers = {{"Location", "http://192.0.2.1/x"}};
    origin.script("GET", "/start", {moved});
    origin.script("GET", "/away", {away});
    other.script("GET", "/landing", {{200, "landed"}});
    EXPECT_EQ(HttpClient().send(get(origin.url("/start"))).body, "landed");
    HttpRequest withKey = get(origin.url("/start?api_key=k"));
    withKey.secrets = {QStringLiteral("k")};
    HttpRequest withHeader = get(origin.url("/start"));
    withHeader.headers = {{"x-api-key", "sk-secret"}};
    HttpRequest withBearer = get(origin.url("/start"));
    withBearer.headers = {{"Authorization", "Bearer tok"}};
    for (const HttpRequest& request : {withKey, withHeader, withBearer}) {
        EXPECT_EQ(HttpClient().send(request).status, 302);
    }
    EXPECT_EQ(other.requests().size(), 1u);

    ASSERT_TRUE(HttpClient::isLoopbackOnly());
    for (const QString& url : {QStringLiteral("http://192.0.2.1/x"), QStringLiteral("https://musicbrainz.org/ws/2/recording"),
                               origin.url("/away")}) {
        EXPECT_EQ(failure(get(url)).kind(), HttpError::Kind::blockedHost) << url.toStdString();
    }
    for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "localhost", "LOCALHOST"}) {
        EXPECT_TRUE(HttpClient::isLoopbackHost(QString::fromLatin1(host))) << host;
    }
    for (const char* host : {"128.0.0.1", "10.0.0.1", "localhost.example", "::2", ""}) {
        EXPECT_FALSE(HttpClient::isLoopbackHost(QString::fromLatin1(host))) << host;
    }
    // A header value cannot add header lines; an environment proxy is never used.
    HttpRequest forged = get(origin.url("/start"));
    forged.headers = {{"User-Agent", "a\r\nX-Forged: 1"}};
    EXPECT_THROW(HttpClient().send(forged), HttpError);
    ::setenv("http_proxy", proxy.baseUrl().toUtf8().constData(), 1);
    EXPECT_EQ(HttpClient().send(get(origin.url("/start"))).body, "landed");
    ::unsetenv("http_proxy");
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(HttpClientTest, SecretsAreRedactedFromErrorsAndUrls) {
    HttpRequest request = get(closedLoopbackUrl() + "/2.0/?api_key=SECRETKEY&x=1");
    request.url.setUserInfo(QStringLiteral("user:pw"));
    request.secrets = {QStringLiteral("SECRETKEY")};
    request.headers = {{"Authorization", "Bearer TOKEN123"}};
    const HttpError e = failure(request);
    EXPECT_EQ(e.kind(), HttpError::Kind::transport);
    EXPECT_FALSE(e.description().isEmpty());
    for (const char* secret : {"SECRETKEY", "TOKEN123", "pw@"}) {
        EXPECT_FALSE(e.description().contains(QLatin1String(secret))) << e.description().toStdString();
    }
    const struct {
        const char* input;
        QStringList secrets;
        const char* expected;
    } cases[] = {
        {"GET http://h/2.0/?method=m&api_key=abc123&format=json", {}, "GET http://h/2.0/?method=m&api_key=[redacted]&format=json"},
        {"https://bob:hunter2@example.org/x and ftp://u@h/", {}, "https://example.org/x and ftp://h/"},
        {"Authorization: Bearer sk-live-42 rejected", {}, "Authorization: Bearer [redacted] rejected"},
        {"Discogs key=ABCDEF, secret=XYZ", {}, "Discogs key=[redacted], secret=[redacted]"},
        {"echoed k+y/1 and k%2By%2F1", {"k+y/1"}, "echoed [redacted] and [redacted]"},
        {"token=t1&keyboard=1&monkey=2", {}, "token=[redacted]&keyboard=1&monkey=2"},
        {"Could not connect", {""}, "Could not connect"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Redaction::text(QString::fromUtf8(c.input), c.secrets).toStdString(), c.expected);
    }
    EXPECT_EQ(Redaction::url(QUrl("http://me:pw@127.0.0.1:8/2.0/?track=A%2BB%20C&API_KEY=xyz&f=json", QUrl::StrictMode)),
              QStringLiteral("http://127.0.0.1:8/2.0/?track=A%2BB%20C&API_KEY=[redacted]&f=json"));
}

TEST(UpdateCheckServiceTest, FeedAnswersAgainstTheRunningRelease) {
    using Kind = UpdateCheckResult::Kind;
    struct Case {
        const char* name;
        QString version;
        QString build;
        LoopbackServer::Response answer;
        Kind kind;
        QString text; // empty: not checked
        std::optional<QString> notes = std::nullopt;
    };
    const std::string big = feed("9.0", "1", R"(,"release_notes_en":")" + std::string(70 * 1024, 'x') + "\"");
    LoopbackServer::Response slow(200, feed("9.0", "1"));
    slow.delay = 1500ms;
    const std::string withNotes = feed("1.1", "1", R"(,"release_notes_en":"New","release_notes_de":null)");
    const Kind newer = Kind::updateAvailable, current = Kind::upToDate, net = Kind::networkError,
               unreadable = Kind::parseError;
    const std::vector<Case> cases = {
        {"newer build, same release", "1.2.0", "5", {200, feed("1.2", "6")}, newer, "1.2 (6)"},
        {"older build, same release", "1.2.0", "7", {200, feed("1.2.0", "6")}, current, "1.2.0 (7)"},
        {"no running version", "", "", {200, feed("0.0", "0")}, current, "0.0.0 (0)"},
        {"leading letter skipped", "1.2.0", "1", {200, feed("V2.1.3", "1")}, newer, "V2.1.3 (1)"},
        {"notes", "1.0", "1", {200, withNotes}, newer, "1.1 (1)", QStringLiteral("New")},
        {"one number in feed", "1.0", "1", {200, feed("2.0 beta", "1")}, unreadable, ""},
        {"status 500, valid feed", "1.0", "1", {500, feed("9.0", "1")}, net, "HTTP 500"},
        {"not JSON", "1.0", "1", {200, "<html>portal</html>"}, unreadable, ""},
        {"build as text", "1.0", "1", {200, feed("9.0", "\"6\"")}, unreadable, ""},
        {"build with fraction", "1.0", "1", {200, feed("9.0", "6.5")}, unreadable, ""},
        {"build beyond 64 bits", "1.0", "1", {200, feed("9.0", "9223372036854775808")}, unreadable, ""},
        {"notes as number", "1.0", "1", {200, feed("9.0", "1", R"(,"release_notes_de":5)")}, unreadable, ""},
        {"oversized body", "1.0", "1", {200, big}, unreadable, ""},
        {"past the deadline", "1.0", "1", slow, net, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.script("GET", "/downloads/version.json", {c.answer});
        const UpdateCheckService service(server.endpoints(), c.version, c.build, 400ms);
        const UpdateCheckResult result = service.checkForUpdates();
        EXPECT_EQ(result.kind, c.kind);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(result.text, c.text);
        }
        EXPECT_EQ(result.notes, c.notes);
    }
}
