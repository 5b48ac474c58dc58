#include "services/HttpClient.h"

#include "LoopbackServer.h"
#include "QtPrinters.h"
#include "services/Redaction.h"
#include "services/UrlQuery.h"

#include <QScopeGuard>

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
    slow.delay = 60s;
    LoopbackServer::Response trickle(200, std::string(100, 'x'));
    trickle.trickleInterval = 600ms; // never idle, a minute in all
    server.script("GET", "/slow", {slow});
    server.script("GET", "/trickle", {trickle});
    for (const char* path : {"/slow", "/trickle"}) {
        HttpRequest request = get(server.url(path));
        request.timeout = 300ms;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure(request).kind(), HttpError::Kind::timedOut) << path;
        // Far below the server's minute: only a request that waits for the answer reaches it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << path;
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
    // A header value cannot add header lines; an environment proxy is never used.
    HttpRequest forged = get(origin.url("/start"));
    forged.headers = {{"User-Agent", "a\r\nX-Forged: 1"}};
    EXPECT_THROW(HttpClient().send(forged), HttpError);
    ::setenv("http_proxy", proxy.baseUrl().toUtf8().constData(), 1);
    {
        const auto unset = qScopeGuard([] { ::unsetenv("http_proxy"); });
        EXPECT_EQ(HttpClient().send(get(origin.url("/start"))).body, "landed");
    }
    EXPECT_TRUE(proxy.requests().empty());
}

// curl's own message names the port it could not reach: as a secret of the URL it must go too.
TEST(HttpClientTest, SecretsAreRedactedFromErrorsAndUrls) {
    const QString closed = closedLoopbackUrl();
    const QString port = QString::number(QUrl(closed).port());
    HttpRequest request = get(closed + "/2.0/?api_key=SECRETKEY&x=" + port);
    request.url.setUserInfo(QStringLiteral("user:pw"));
    request.secrets = {QStringLiteral("SECRETKEY"), port};
    request.headers = {{"Authorization", "Bearer TOKEN123"}};
    const HttpError e = failure(request);
    EXPECT_EQ(e.kind(), HttpError::Kind::unreachable);
    EXPECT_FALSE(e.description().isEmpty());
    for (const QString& secret : {QStringLiteral("SECRETKEY"), QStringLiteral("TOKEN123"), QStringLiteral("pw@"), port}) {
        EXPECT_FALSE(e.description().contains(secret)) << e.description().toStdString();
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
