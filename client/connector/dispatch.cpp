// The Connector's handling of received lines: checking their shape, the order in which a response's parts
// are handed on, and the texts made for the main window.
#include "connector.h"
#include "payload.h"
#include "requestkeys.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QStringList>

namespace ombrix {

namespace {

// A member of the response, or an empty value of the expected type when it is absent, null or of another
// type: one member the client cannot read must not cost the rest of the line.
// (A reference: job states carry the result payloads, which are not worth a copy.)
const Json &memberOrEmpty(const Json &response, const char *member, Json::value_t type)
{
    static const Json emptyObject = Json::object();
    static const Json emptyArray = Json::array();
    const auto it = response.find(member);
    if (it != response.end() && it->type() == type)
        return *it;
    return type == Json::value_t::array ? emptyArray : emptyObject;
}

// The server's start time, when the response gives one that makes a running time. NaN and the infinities
// parse as numbers but give none.
std::optional<double> startedTimestamp(const Json &response)
{
    const Json &server = memberOrEmpty(response, "server", Json::value_t::object);
    const auto started = server.find("startedTimestamp");
    if (started == server.end() || !started->is_number() || !std::isfinite(started->get<double>()))
        return std::nullopt;
    return started->get<double>();
}

double timestampOf(const Json &state)
{
    const auto it = state.find("timestamp");
    return it != state.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Larger minute counts only occur for absurd start times; the cap keeps the arithmetic exact.
constexpr double kMaxMinutes = 1e15;

QString plural(qint64 n)
{
    return n > 1 ? QStringLiteral("s") : QString();
}

} // namespace

void Connector::handleLine(const std::string &line)
{
    const std::optional<Json> response = wire::parseLine(line);
    // A line that is no object is skipped like malformed JSON.
    if (!response || !response->is_object())
        return;
    try {
        parseResponse(*response);
    } catch (const std::exception &) {
        // A payload that fails to decode ends the handling of its line; what the line already did stays.
    }
}

void Connector::parseResponse(const Json &response)
{
    if (response.empty())
        return;
    // Without a start time the running-time text stays as it was: counting from 0 would show some twenty
    // thousand days.
    if (const std::optional<double> started = startedTimestamp(response))
        parseServerInfo(*started);
    parseWaxsResponse(memberOrEmpty(response, request::waxs, Json::value_t::object));
    parseSaxsResponse(memberOrEmpty(response, request::saxs, Json::value_t::object));
    if (!parseErrorsResponse(memberOrEmpty(response, "errors", Json::value_t::array)))
        parseWarningsResponse(memberOrEmpty(response, "warnings", Json::value_t::array));
}

void Connector::parseServerInfo(double startedTimestamp)
{
    emit serverStateSignal(Json{{"serverRunning", parseServerTimestamp(startedTimestamp).toStdString()}});
}

void Connector::parseWaxsResponse(const Json &state)
{
    parseJobResponse(state, request::waxs, m_waxsTimestamp, &Connector::waxsPlotSignal, &Connector::waxsStateSignal);
}

void Connector::parseSaxsResponse(const Json &state)
{
    parseJobResponse(state, request::saxs, m_saxsTimestamp, &Connector::saxsPlotSignal, &Connector::saxsStateSignal);
}

void Connector::parseJobResponse(const Json &state, const char *jobKind, double &lastTimestamp,
                                 void (Connector::*plotSignal)(const Result &),
                                 void (Connector::*stateSignal)(const Json &))
{
    if (state.empty())
        return;
    const double timestamp = timestampOf(state);
    if (timestamp > lastTimestamp) {
        lastTimestamp = timestamp;
        const Result result = payload::unpackResponseArrays(state, jobKind, m_beamline.toStdString());
        emit(this->*plotSignal)(result);
        emit(this->*stateSignal)(result.state);
        return;
    }
    emit(this->*stateSignal)(state);
}

bool Connector::parseErrorsResponse(const Json &errors)
{
    if (errors.empty())
        return false;
    emit errorsSignal(joinServerMessages(errors));
    return true;
}

void Connector::parseWarningsResponse(const Json &warnings)
{
    if (!warnings.empty())
        emit warningsSignal(joinServerMessages(warnings));
}

QString Connector::joinServerMessages(const Json &messages)
{
    QStringList lines;
    int number = 0;
    for (const Json &message : messages) {
        const std::string text = message.is_string() ? message.get<std::string>() : wire::toJsonText(message);
        lines.append(QString::number(++number) + QStringLiteral(". ") + QString::fromStdString(text));
    }
    return lines.join(QLatin1Char('\n'));
}

QString Connector::parseServerTimestamp(double startedTimestamp) const
{
    // A server whose clock is ahead of the client's has just started, as far as anyone can tell.
    const double minutes = std::clamp(std::trunc((m_clock() - startedTimestamp) / 60.0), 0.0, kMaxMinutes);
    const qint64 n = std::isnan(minutes) ? 0 : qint64(minutes);
    const QString prefix = QStringLiteral("Server is running for ");
    if (n < 60)
        return prefix + QStringLiteral("%1 minute%2").arg(n).arg(plural(n));
    if (n < 1440) {
        const qint64 h = n / 60;
        const qint64 m = n - 60 * h;
        return prefix + QStringLiteral("%1 hour%2 and %3 minute%4").arg(h).arg(plural(h)).arg(m).arg(plural(m));
    }
    const qint64 d = n / 1440;
    const qint64 h = n / 60 - 24 * d;
    const qint64 m = n - 60 * h - 1440 * d;
    return prefix + QStringLiteral("%1 day%2, %3 hour%4 and %5 minute%6")
                        .arg(d)
                        .arg(plural(d))
                        .arg(h)
                        .arg(plural(h))
                        .arg(m)
                        .arg(plural(m));
}

} // namespace ombrix
