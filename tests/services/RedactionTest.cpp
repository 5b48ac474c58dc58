#include "services/Redaction.h"
#include "services/UrlQuery.h"

#include <gtest/gtest.h>

TEST(RedactionTest, TextLosesKeysSecretsAndUserInfo) {
    struct Case {
        QString input;
        QStringList secrets;
        QString expected;
    };
    const QList<Case> cases = {
        {"GET http://127.0.0.1:1/2.0/?method=track.getInfo&api_key=abc123&format=json failed",
         {},
         "GET http://127.0.0.1:1/2.0/?method=track.getInfo&api_key=[redacted]&format=json failed"},
        {"https://bob:hunter2@example.org/x and ftp://u@h/", {}, "https://example.org/x and ftp://h/"},
        {"Authorization: Bearer sk-live-42 rejected", {}, "Authorization: Bearer [redacted] rejected"},
        {"Discogs key=ABCDEF, secret=XYZ", {}, "Discogs key=[redacted], secret=[redacted]"},
        {"body echoed my key k+y/1 and k%2By%2F1", {"k+y/1"}, "body echoed my key [redacted] and [redacted]"},
        {"token=t1&keyboard=1&monkey=2", {}, "token=[redacted]&keyboard=1&monkey=2"},
        {"Could not connect to server", {""}, "Could not connect to server"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Redaction::text(c.input, c.secrets).toStdString(), c.expected.toStdString());
    }
}

TEST(RedactionTest, UrlKeepsOrdinaryItemsExactly) {
    const QUrl url(QStringLiteral("http://me:pw@127.0.0.1:8/2.0/?track=A%2BB%20C&API_KEY=xyz&format=json"),
                   QUrl::StrictMode);
    EXPECT_EQ(Redaction::url(url),
              QStringLiteral("http://127.0.0.1:8/2.0/?track=A%2BB%20C&API_KEY=[redacted]&format=json"));
}

TEST(UrlQueryTest, EncodesEveryReservedByteAndKeepsOrder) {
    UrlQuery q;
    q.add(QStringLiteral("query"), QStringLiteral("recording:\"A+B\" AND x=y&z"))
        .add(QStringLiteral("fmt"), QStringLiteral("json"))
        .add(QStringLiteral("t"), QStringLiteral("Café~-._"));
    EXPECT_EQ(q.encoded(), "query=recording%3A%22A%2BB%22%20AND%20x%3Dy%26z&fmt=json&t=Caf%C3%A9~-._");

    const std::optional<QUrl> url =
        UrlQuery::withQuery(QStringLiteral("https://musicbrainz.org/ws/2/recording"), q);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toEncoded(), "https://musicbrainz.org/ws/2/recording?" + q.encoded());

    for (const char* bad :
         {"", "no scheme", "/relative/path", "ftp://host/x", "file:///etc/passwd", "http://"}) {
        EXPECT_FALSE(UrlQuery::withQuery(QString::fromLatin1(bad), q).has_value()) << bad;
    }
    EXPECT_EQ(UrlQuery::withQuery(QStringLiteral("http://h/p?old=1"), UrlQuery())->toEncoded(), "http://h/p");
}
