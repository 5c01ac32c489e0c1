/*
 * Sends one request through a network manager that lives as long as the call and turns the outcome
 * into an HttpResponse. A local event loop makes the asynchronous reply blocking and ends when the
 * reply finishes. The size checks, the deadline timer and the cancellation poll run inside that
 * loop; each records a reason and aborts the reply, which finishes it. After the loop a recorded
 * reason decides the error text; without one, the status and the network error tell an answer from
 * a failure.
 */
#include "services/http_request.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <fmt/core.h>

#include <algorithm>
#include <memory>

namespace framory {

namespace {

enum class Abandoned { NO, TIMED_OUT, TOO_LARGE, CANCELLED };

}  // namespace

HttpResponse send_http_request(const HttpRequest& request) {
    HttpResponse response;
    const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
        response.error = "Invalid address: " + request.url;
        return response;
    }

    QNetworkAccessManager manager;
    QNetworkRequest net_request(url);
    for (const auto& [name, value] : request.headers) {
        net_request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }

    // Declared after the manager so that it is destroyed first: the manager is the reply's parent
    // and would otherwise delete it before this pointer does.
    std::unique_ptr<QNetworkReply> reply;
    if (request.method == "POST") {
        reply.reset(manager.post(net_request, QByteArray::fromStdString(request.body)));
    } else {
        reply.reset(manager.get(net_request));
    }

    QEventLoop loop;
    Abandoned abandoned = Abandoned::NO;
    auto abandon = [&](Abandoned why) {
        // The first reason wins. It is stored before abort(), which makes the reply emit finished
        // at once; a reply already finished keeps its result.
        if (abandoned != Abandoned::NO || reply->isFinished()) return;
        abandoned = why;
        reply->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop,
                     [&](qint64 received, qint64 total) {
                         // total is -1 while the length is unknown, so received alone can trip the
                         // cap then.
                         if (received > request.max_response_bytes || total > request.max_response_bytes) {
                             abandon(Abandoned::TOO_LARGE);
                         }
                     });
    // A declared length over the cap ends the exchange before any of the body is read.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > request.max_response_bytes) abandon(Abandoned::TOO_LARGE);
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { abandon(Abandoned::TIMED_OUT); });
    deadline.start(std::max(0, request.timeout_ms));
    QTimer poll;
    if (request.cancelled) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (request.cancelled()) abandon(Abandoned::CANCELLED);
        });
        poll.start(50);
    }
    // quit() does nothing to a loop that is not running, so a reply already finished must not
    // enter exec() and wait for a signal that has passed.
    if (!reply->isFinished()) loop.exec();
    deadline.stop();
    poll.stop();

    switch (abandoned) {
        case Abandoned::TIMED_OUT:
            response.error = fmt::format("Request to {} timed out after {} ms", url.host().toStdString(),
                                         request.timeout_ms);
            return response;
        case Abandoned::TOO_LARGE:
            response.error = fmt::format("Response is larger than {} bytes", request.max_response_bytes);
            return response;
        case Abandoned::CANCELLED:
            response.error = "Request cancelled";
            return response;
        case Abandoned::NO:
            break;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // An answer with an error status still is an answer: the caller judges the status. Any other
    // error (refused, reset, TLS, broken transfer) has no usable answer.
    const bool status_error =
        (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
        (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    // A 404 arrives as ContentNotFoundError, inside the first range, and goes on to ok = true with
    // status 404. A transfer that breaks after the status line has a status as well, hence the
    // second test.
    if (!status.isValid() || (error != QNetworkReply::NoError && !status_error)) {
        response.error = reply->errorString().toStdString();
        if (response.error.empty()) response.error = "Network error";
        return response;
    }
    const QByteArray body = reply->readAll();
    // Catches a body whose excess showed up too late for abandon(), which leaves a finished reply
    // alone.
    if (body.size() > request.max_response_bytes) {
        response.error = fmt::format("Response is larger than {} bytes", request.max_response_bytes);
        return response;
    }
    response.ok = true;
    response.status = status.toInt();
    response.body = body.toStdString();
    return response;
}

}  // namespace framory
