#include "ConsoleCapture.h"
#include "LookupScenario.h"
#include "LoopbackServer.h"
#include "QtPrinters.h"

#include "services/AIConnectionTester.h"
#include "services/AIExchange.h"
#include "services/AIPromptBuilder.h"
#include "services/AIServiceFactory.h"
#include "services/DiscogsService.h"
#include "services/HttpClient.h"
#include "services/LastFMService.h"
#include "services/Redaction.h"
#include "services/SpotifyService.h"
#include "services/UpdateCheckService.h"
#include "services/UrlQuery.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace LookupScenario;
using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

// What one request must look like. A header expected as "" must be absent;
// body fields compare by their text ("#keys" is the sorted list of fields).
struct Shape {
    std::string method;
    std::string path;
    Pairs params;
    Pairs headers;
    Pairs body = {};
    std::string bodyHas = {};
};

std::shared_ptr<SettingsSnapshot> aiSettings(LoopbackServer& server, AIProviderType provider, const QString& key,
                                             const QString& model = {}, std::optional<QString> endpoint = {}) {
    auto s = std::make_shared<SettingsSnapshot>();
    s->selectedProvider = provider;
    for (const AIProviderType other : allAIProviderTypes()) {
        s->apiKeys[other] = QStringLiteral("sk-cloud"); // another provider's key: never sent here
    }
    s->apiKeys[provider] = key;
    s->modelName = model;
    // Blanks and line breaks around the address and its trailing slashes are dropped.
    s->customEndpoint = endpoint.value_or(QStringLiteral(" ") + server.baseUrl() + QStringLiteral("//\n"));
    return s;
}

std::shared_ptr<AIService> ai(LoopbackServer& server, AIProviderType provider, const QString& key,
                              const QString& model = {}, std::optional<QString> endpoint = {}) {
    return makeAIService(provider, fixedSettingsSource(aiSettings(server, provider, key, model, endpoint)),
                         server.endpoints());
}

// Asks for the year with the provider's answer `reply` scripted at `path`; it must read 1987.
void year(LoopbackServer& server, AIProviderType provider, const QString& key, const char* path,
          const std::string& reply, const QString& model = {}) {
    server.script("POST", path, {{200, reply}});
    std::optional<int> found;
    EXPECT_NO_THROW(found = ai(server, provider, key, model)->lookupYear("Take On Me", "a-ha", "Hunting High and Low",
                                                                         "take.mp3"));
    EXPECT_EQ(found, 1987);
}

std::string field(const QJsonObject& body, const std::string& name) {
    if (name == "#keys") {
        return body.keys().join(',').toStdString();
    }
    const QJsonValue v = body.value(QString::fromStdString(name));
    return v.isString() ? v.toString().toStdString() : QJsonDocument(QJsonObject{{"v", v}}).toJson(QJsonDocument::Compact).mid(5).chopped(1).toStdString();
}

const std::string ua = Endpoints::userAgentWithSite().toStdString();
const std::string yearPrompt = "- Title: Take On Me\n- Artist: a-ha\n- Album: Hunting High and Low\n- Filename: take.mp3";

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

// The exact requests every outside service requires: method, path, query (by
// name, a raw '+' would read as a blank), headers and body, and no credential
// where none belongs.
TEST(ServiceRequest, EveryServiceSendsItsExactShape) {
    const struct {
        const char* name;
        std::function<void(LoopbackServer&)> call;
        std::vector<Shape> requests;
    } cases[] = {
        {"musicbrainz",
         [](LoopbackServer& s) {
             s.script("GET", "/ws/2/recording", {{200, mbAnswer(std::nullopt, "rock")}});
             MusicBrainzPacer pacer(std::chrono::milliseconds(1));
             MusicBrainzService(s.endpoints(), quickTiming(), pacer).lookup("Say \"Hi\" C:\\D+E", "A&B");
         },
         {{"GET", "/ws/2/recording",
           {{"fmt", "json"}, {"limit", "5"}, {"query", R"(recording:"Say \"Hi\" C:\\D+E" AND artist:"A&B")"}},
           {{"User-Agent", "Velmora/1.0 (" VELMORA_WEB_DOMAIN ")"}, {"Accept", "application/json"}}}}},
        {"spotify",
         [](LoopbackServer& s) {
             s.script("POST", "/api/token", {{200, spotifyToken("tok1")}});
             s.script("GET", "/v1/search", {{200, spotifySearch(1985, "2jzc5TC5TVFLXQlBNiIUzE")}});
             SpotifyService(s.endpoints()).lookup("Café & Bar + 1", "a-ha", "client-id", "client-Secret-42");
         },
         {{"POST", "/api/token", {{"grant_type", "client_credentials"}},
           {{"Authorization", "Basic " + QByteArray("client-id:client-Secret-42").toBase64().toStdString()},
            {"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", ""}},
           {}, "grant_type=client_credentials"},
          {"GET", "/v1/search", {{"limit", "1"}, {"q", "track:Café & Bar + 1 artist:a-ha"}, {"type", "track"}},
           {{"Authorization", "Bearer tok1"}, {"User-Agent", ua}}},
          {"GET", "/v1/artists/2jzc5TC5TVFLXQlBNiIUzE", {}, {{"Authorization", "Bearer tok1"}}}}},
        {"discogs",
         [](LoopbackServer& s) {
             s.script("GET", "/database/search", {{200, R"({"results":[{"id":123,"style":[]}]})"}});
             DiscogsService(s.endpoints(), {"Key0123", "Secret0123"}).lookupGenre("Rock & Roll + Café", "Ünïcode Band");
         },
         {{"GET", "/database/search",
           {{"artist", "Ünïcode Band"}, {"per_page", "5"}, {"track", "Rock & Roll + Café"}, {"type", "release"}},
           {{"Authorization", "Discogs key=Key0123, secret=Secret0123"}, {"User-Agent", ua}, {"Accept", ""}}},
          {"GET", "/releases/123", {}, {{"Authorization", "Discogs key=Key0123, secret=Secret0123"}}}}},
        {"lastfm",
         [](LoopbackServer& s) {
             s.script("GET", "/2.0/", {{200, lastFMTrackTags("")}});
             LastFMService(s.endpoints()).lookupGenre("Rock & Roll + More", "AC/DC", "k3y+Secret");
         },
         {{"GET", "/2.0/",
           {{"api_key", "k3y+Secret"}, {"artist", "AC/DC"}, {"format", "json"}, {"method", "track.getInfo"},
            {"track", "Rock & Roll + More"}},
           {{"User-Agent", "Velmora/1.0"}, {"Accept", ""}}},
          {"GET", "/2.0/", {{"api_key", "k3y+Secret"}, {"artist", "AC/DC"}, {"format", "json"}, {"method", "artist.getInfo"}},
           {}}}},
        {"claude", [](LoopbackServer& s) { year(s, AIProviderType::claude, " sk-key-1\n", "/v1/messages", claudeText("1987.")); },
         {{"POST", "/v1/messages", {},
           {{"x-api-key", "sk-key-1"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}, {"Authorization", ""}},
           {{"#keys", "max_tokens,messages,model"}, {"model", "claude-haiku-4-5-20251001"}, {"max_tokens", "100"}}, yearPrompt}}},
        {"claude models", [](LoopbackServer& s) { ai(s, AIProviderType::claude, "sk-ant")->fetchModels(); },
         {{"GET", "/v1/models", {}, {{"x-api-key", "sk-ant"}, {"anthropic-version", "2023-06-01"}}}}},
        {"openai",
         [](LoopbackServer& s) { year(s, AIProviderType::openai, "sk-oa", "/v1/chat/completions", chatText(" 1987\\n"), "gpt-4.1"); },
         {{"POST", "/v1/chat/completions", {}, {{"Authorization", "Bearer sk-oa"}, {"Content-Type", "application/json"}, {"x-api-key", ""}},
           {{"model", "gpt-4.1"}, {"max_tokens", "100"}}, yearPrompt}}},
        {"openai models", [](LoopbackServer& s) { ai(s, AIProviderType::openai, "sk-oa")->fetchModels(); },
         {{"GET", "/v1/models", {}, {{"Authorization", "Bearer sk-oa"}}}}},
        {"ollama", [](LoopbackServer& s) { year(s, AIProviderType::ollama, "sk-cloud", "/api/generate", ollamaText("1987")); },
         {{"POST", "/api/generate", {}, {{"Content-Type", "application/json"}, {"Authorization", ""}, {"x-api-key", ""}},
           {{"#keys", "model,prompt,stream"}, {"model", "llama3.2"}, {"stream", "false"}}, "What is the original release year"}}},
        {"lmstudio genre",
         [](LoopbackServer& s) { ai(s, AIProviderType::lmstudio, "sk-cloud")->lookupGenre("Song", "Band", std::nullopt); },
         {{"POST", "/v1/chat/completions", {}, {{"Authorization", ""}, {"x-api-key", ""}},
           {{"#keys", "max_tokens,messages,model"}, {"model", "local-model"}, {"max_tokens", "20"}},
           "- Title: Song\n- Artist: Band"}}},
        {"custom, its own key",
         [](LoopbackServer& s) {
             year(s, AIProviderType::custom, "sk-custom", "/v1/chat/completions", chatText("The song was released in 1987"));
             ai(s, AIProviderType::custom, "sk-custom")->fetchModels();
         },
         {{"POST", "/v1/chat/completions", {}, {{"Authorization", "Bearer sk-custom"}}, {{"model", ""}, {"max_tokens", "100"}}},
          {"GET", "/v1/models", {}, {{"Authorization", "Bearer sk-custom"}}}}},
        {"custom without a key of its own", [](LoopbackServer& s) { ai(s, AIProviderType::custom, " ")->fetchModels(); },
         {{"GET", "/v1/models", {}, {{"Authorization", ""}}}}},
        {"connection tests: custom with its key, openai without one",
         [](LoopbackServer& s) {
             for (const auto& [provider, key] : {std::pair{AIProviderType::custom, "sk-custom"}, {AIProviderType::openai, ""}}) {
                 AIConnectionTester(s.endpoints()).run(*aiSettings(s, provider, key));
             }
         },
         {{"GET", "/v1/models", {}, {{"Authorization", "Bearer sk-custom"}}}}},
        {"update feed", [](LoopbackServer& s) { UpdateCheckService(s.endpoints(), "1.0.7", "1").checkForUpdates(); },
         {{"GET", "/downloads/version.json", {}, {{"User-Agent", "Velmora/1.0.7"}, {"Cache-Control", "no-cache"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        try {
            c.call(server);
        } catch (const AppError&) { // unscripted answers are 404s
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), c.requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const LoopbackServer::Request& r = requests[i];
            const Shape& want = c.requests[i];
            EXPECT_EQ(r.method + " " + r.path, want.method + " " + want.path);
            EXPECT_EQ(r.params, want.params);
            for (const auto& [name, value] : want.headers) {
                EXPECT_EQ(r.hasHeader(name), !value.empty()) << name;
                EXPECT_EQ(r.header(name), value) << name;
            }
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
            for (const auto& [name, value] : want.body) {
                EXPECT_EQ(field(body, name), value) << name;
            }
            const QString prompt = body.value("prompt").toString() +
                                   body.value("messages")[0].toObject().value("content").toString();
            EXPECT_NE((r.body + prompt.toStdString()).find(want.bodyHas), std::string::npos) << r.body;
            for (const auto& [name, value] : r.headers) { // no provider gets another provider's key
                EXPECT_EQ((name + value + r.body).find("sk-cloud"), std::string::npos) << name;
            }
        }
    }
}

// Without a usable key or address nothing is sent and every call fails or is empty.
TEST(AIService, MissingKeysAndUnusableAddressesSendNothing) {
    LoopbackServer server;
    std::vector<std::shared_ptr<AIService>> unusable;
    for (const AIProviderType cloud : {AIProviderType::claude, AIProviderType::openai}) {
        for (const QString& key : {QString(), QStringLiteral(" \t"), QStringLiteral("sk-a\r\nX-Injected: 1")}) {
            unusable.push_back(ai(server, cloud, key));
        }
        EXPECT_TRUE(ai(server, cloud, "sk-a ")->isAvailable());
    }
    for (const AIProviderType local : {AIProviderType::ollama, AIProviderType::lmstudio, AIProviderType::custom}) {
        unusable.push_back(ai(server, local, "k", {}, server.baseUrl().replace("127.0.0.1", "127.0.0 .1")));
    }
    for (const auto& service : unusable) {
        EXPECT_FALSE(service->isAvailable());
        expectThrows(AppError::Kind::aiError, [&] { service->lookupYear("T", "A", {}, {}); });
        expectThrows(AppError::Kind::aiError, [&] { service->lookupGenre("T", "A", std::nullopt); });
        EXPECT_TRUE(service->fetchModels().isEmpty());
    }
    EXPECT_TRUE(server.requests().empty());
}

// A server address is used trimmed, and only as an http or https address with a host.
TEST(AIExchange, EndpointsAreTrimmedAndOnlyHttpWithAHostIsUsed) {
    const struct {
        const char* endpoint;
        const char* url; // "": refused as an invalid endpoint
    } cases[] = {
        {" http://127.0.0.1:1234/ \n", "http://127.0.0.1:1234/v1/models"}, {"\t127.0.0.1:1234", "http://127.0.0.1:1234/v1/models"},
        {"HTTPS://h.example/api", "https://h.example/api/v1/models"},      {"[::1]:8080", "http://[::1]:8080/v1/models"},
        {"file:///etc/passwd", ""}, {"file:/etc/passwd", ""}, {"ftp://h.example", ""}, {"javascript:alert(1)", ""},
        {"http:///api", ""}, {"https://", ""},
    };
    for (const auto& c : cases) {
        SettingsSnapshot s;
        s.appLanguage = AppLanguage::english;
        s.selectedProvider = AIProviderType::custom;
        s.customEndpoint = QString::fromUtf8(c.endpoint);
        const std::optional<QUrl> url = AIExchange::localAddress(s, "/v1/models").url;
        EXPECT_EQ(url ? url->toString().toStdString() : "", c.url) << c.endpoint;
        const auto verdict = AIConnectionTester().buildRequest(s);
        EXPECT_EQ(std::holds_alternative<HttpRequest>(verdict), url.has_value()) << c.endpoint;
        if (const auto* refused = std::get_if<AIConnectionTester::Result>(&verdict)) {
            EXPECT_EQ(refused->message, "Invalid endpoint URL") << c.endpoint;
        }
    }
}

TEST(AIExchange, KeysRepliesAndErrorBodies) {
    const struct {
        QString stored;
        std::optional<QString> key;
    } keys[] = {
        {"  sk-abc \t", "sk-abc"}, {"\u00a0sk-abc\r\n", "sk-abc"}, {"sk a", "sk a"}, {"\n", {}},
        {"sk-a\nbc", {}}, {"sk-a\rbc", {}}, {QStringLiteral("sk-a") + QChar(0) + "bc", {}},
        {"sk-a\u007fbc", {}}, {"sk-a\u2028bc", {}},
    };
    for (const auto& c : keys) {
        EXPECT_EQ(AIExchange::usableKey(c.stored), c.key) << c.stored.toStdString();
    }
    using P = AIReplyPath;
    const struct {
        const char* body;
        P path;
    } unreadable[] = {
        {R"({"content":[]})", P::anthropicContent},        {R"({"content":{"text":"1987"}})", P::anthropicContent},
        {R"({"content":[{"text":1987}]})", P::anthropicContent}, {R"({"choices":[{"message":{"content":null}}]})", P::chatChoices},
        {R"({"choices":[{"message":"1987"}]})", P::chatChoices}, {R"({"response":5})", P::generateResponse},
        {R"({"response":"19)", P::generateResponse},
    };
    for (const auto& c : unreadable) {
        EXPECT_EQ(AIExchange::replyText(QByteArray(c.body), c.path), std::nullopt) << c.body;
    }
    EXPECT_EQ(AIExchange::bodyForMessage("bad key sk-secret-1", {"sk-secret-1"}), QStringLiteral("bad key [redacted]"));
    EXPECT_EQ(AIExchange::bodyForMessage(QByteArray("\xff\xfe oops"), {}), QStringLiteral("unknown"));
    EXPECT_EQ(AIExchange::bodyForMessage(QByteArray(5000, 'x'), {}), QString(1000, u'x') + QStringLiteral("… (cut)"));
    EXPECT_EQ(AIExchange::bodyForMessage(QByteArray(1000, 'y'), {}), QString(1000, u'y'));
    expectThrows(AppError::Kind::networkError, [] { AIExchange::readStrict({}, P::chatChoices, {}, {}); }); // status 0
    LoopbackServer server; // an error answer that repeats the key
    server.script("POST", "/v1/chat/completions", {{401, R"({"error":"bad key sk-oa-echo"})"}});
    ConsoleCapture console;
    const auto openai = ai(server, AIProviderType::openai, "sk-oa-echo");
    expectThrows(AppError::Kind::aiError, [&] { openai->lookupYear("T", "A", {}, {}); });
    EXPECT_TRUE(console.text().contains(R"(HTTP 401: {"error":"bad key [redacted]"})")) << console.text().toStdString();
}

TEST(AIPromptBuilder, BlankFieldsAreLeftOutAndYearsAreReadStrictly) {
    const QString blank = AIPromptBuilder::buildYearPrompt("T", "A", "\n", "  ", 2031);
    EXPECT_TRUE(blank.contains("between 1900 and 2031"));
    EXPECT_FALSE(blank.contains("- Album:") || blank.contains("- Filename:"));
    const int y = QDate::currentDate().year();
    const struct {
        QString answer;
        std::optional<int> year;
    } cases[] = {
        {"  \n1987.\r\n", 1987}, {"1987-06-01", 1987}, {"1987 (first pressed in 1987)", 1987},
        {"1987, catalogue 2099", 1987}, {"1920", 1920}, {QString::number(y + 1), y + 1},
        {QString::number(y + 2), {}}, {"1919", {}}, {"1910, re-released 1985", {}}, {"19871", {}}, {"a1987", {}},
        {"The remaster came out in 2011; the original is from 1978.", {}}, {"I think 1987 or 1992", {}},
        {"2099, or 1987", {}}, {"UNKNOWN, maybe 1987", {}}, {"1987 (nicht bekannt)", {}}, {"Keinesfalls 1987", {}},
        {"\u0661\u0669\u0668\u0667", {}}, {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AIPromptBuilder::parseYear(c.answer), c.year) << c.answer.toStdString();
    }
}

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
    // A header value cannot add header lines; an environment proxy is never used.
    HttpRequest forged = get(origin.url("/start"));
    forged.headers = {{"User-Agent", "a\r\nX-Forged: 1"}};
    EXPECT_THROW(HttpClient().send(forged), HttpError);
    ::setenv("http_proxy", proxy.baseUrl().toUtf8().constData(), 1);
    EXPECT_EQ(HttpClient().send(get(origin.url("/start"))).body, "landed");
    ::unsetenv("http_proxy");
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
        {"same build, same release", "1.2.0", "6", {200, feed("1.2", "6")}, current, "1.2.0 (6)"},
        {"leading letter skipped", "1.2.0", "1", {200, feed("V2.1.3", "1")}, newer, "V2.1.3 (1)"},
        {"notes", "1.0", "1", {200, withNotes}, newer, "1.1 (1)", QStringLiteral("New")},
        {"one number in feed", "1.0", "1", {200, feed("2.0 beta", "1")}, unreadable, ""},
        {"status 500, valid feed", "1.0", "1", {500, feed("9.0", "1")}, net, "HTTP 500"},
        {"not JSON", "1.0", "1", {200, "<html>portal</html>"}, unreadable, ""},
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
    const ServerVersionInfo info{"9.0", 1, "Neu", "New"};
    const std::tuple<AppLanguage, const char*, const char*> notes[] = {
        {AppLanguage::system, "de", "Neu"}, {AppLanguage::system, "fr", "New"}, {AppLanguage::german, "en", "Neu"},
        {AppLanguage::english, "de", "New"}};
    for (const auto& [language, systemCode, text] : notes) {
        EXPECT_EQ(UpdateCheckService::localizedReleaseNotes(info, language, systemCode), text) << systemCode;
    }
}
