#include "services/Redaction.h"

#include <QRegularExpression>
#include <QUrlQuery>

const QString Redaction::placeholder = QStringLiteral("[redacted]");

bool Redaction::isCredentialName(const QString& name) {
    static const QStringList names = {
        QStringLiteral("key"),           QStringLiteral("api_key"),     QStringLiteral("apikey"),
        QStringLiteral("api-key"),       QStringLiteral("x-api-key"),   QStringLiteral("token"),
        QStringLiteral("access_token"),  QStringLiteral("secret"),      QStringLiteral("client_secret"),
        QStringLiteral("password"),      QStringLiteral("passwd"),      QStringLiteral("sig"),
        QStringLiteral("signature"),     QStringLiteral("auth"),        QStringLiteral("authorization"),
        QStringLiteral("refresh_token"), QStringLiteral("session_key"), QStringLiteral("sk"),
    };
    return names.contains(name.trimmed().toLower());
}

QString Redaction::url(const QUrl& url) {
    QUrl copy = url;
    copy.setUserInfo(QString());
    if (copy.hasQuery()) {
        // Work on the encoded query so that the other items keep their exact bytes.
        const QString query = copy.query(QUrl::FullyEncoded);
        QStringList items = query.split(QLatin1Char('&'));
        for (QString& item : items) {
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            const QString name = QUrl::fromPercentEncoding((eq < 0 ? item : item.left(eq)).toUtf8());
            if (isCredentialName(name)) {
                item = (eq < 0 ? item : item.left(eq)) + QLatin1Char('=') + placeholder;
            }
        }
        copy.setQuery(items.join(QLatin1Char('&')), QUrl::TolerantMode);
    }
    return copy.toString(QUrl::FullyEncoded);
}

QString Redaction::text(const QString& input, const QStringList& secrets) {
    QString out = input;

    for (const QString& secret : secrets) {
        if (secret.isEmpty()) {
            continue;
        }
        out.replace(secret, placeholder);
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        if (encoded != secret) {
            out.replace(encoded, placeholder, Qt::CaseInsensitive);
        }
    }

    // User info of any address: scheme://user[:password]@host
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s]*@"));
    out.replace(userInfo, QStringLiteral("\\1"));

    // Authorization schemes: "Bearer <token>", "Basic <credentials>".
    static const QRegularExpression scheme(QStringLiteral("\\b(Bearer|Basic)\\s+[A-Za-z0-9._~+/=-]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    out.replace(scheme, QStringLiteral("\\1 ") + placeholder);

    // name=value pairs whose name marks a credential, in queries, forms and
    // header-like texts ("key=..., secret=...").
    static const QRegularExpression pair(
        QStringLiteral("(^|[?&;,\\s\"'{(])([A-Za-z_-]+)(\\s*[=:]\\s*\"?)([^&;,\\s\"'#)}?]+)"));
    QString result;
    qsizetype last = 0;
    auto it = pair.globalMatch(out);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        result += out.mid(last, m.capturedStart(4) - last);
        const QString value = m.captured(4);
        const bool isScheme = value.compare(QLatin1String("Bearer"), Qt::CaseInsensitive) == 0 ||
                              value.compare(QLatin1String("Basic"), Qt::CaseInsensitive) == 0;
        const bool credential = isCredentialName(m.captured(2)) && value != placeholder && !isScheme;
        result += credential ? placeholder : m.captured(4);
        last = m.capturedEnd(4);
    }
    result += out.mid(last);
    out = result;

    return out;
}
