// A small HTTP/1.1 server on 127.0.0.1 for tests of the network clients: it runs on its own
// thread, records every request and answers each with what the test's handler returns (or
// never answers, or closes the connection without a word).
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace framory::test {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct CannedResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool hang = false;         // never answer
    bool close_silently = false;  // drop the connection without an answer
    std::int64_t declared_length = -1;  // Content-Length to claim; -1: the body's size
};

class LocalHttpServer {
public:
    using Handler = std::function<CannedResponse(const RecordedRequest&)>;

    explicit LocalHttpServer(Handler handler) : thread_(this), handler_(std::move(handler)) {
        std::future<quint16> ready = port_promise_.get_future();
        thread_.start();
        port_ = ready.get();
    }
    ~LocalHttpServer() {
        thread_.quit();
        thread_.wait();
        // Pairs with the lock at the end of the server thread: its last accesses happen before
        // this object goes (QThread::wait's own hand-over is invisible to race checkers).
        const std::lock_guard lock(mutex_);
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // "http://127.0.0.1:<port>" followed by path.
    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Waits until at least n requests arrived, at most timeout.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
    }

private:
    class Thread : public QThread {
    public:
        explicit Thread(LocalHttpServer* owner) : owner_(owner) {}

    protected:
        void run() override {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
                while (QTcpSocket* socket = server.nextPendingConnection()) {
                    auto buffer = std::make_shared<QByteArray>();
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                        buffer->append(socket->readAll());
                        owner_->serve(socket, *buffer);
                    });
                }
            });
            owner_->port_promise_.set_value(server.serverPort());
            exec();
            const std::lock_guard done(owner_->mutex_);
        }

    private:
        LocalHttpServer* owner_;
    };

    // Answers once the whole request (head and Content-Length body) is in the buffer.
    void serve(QTcpSocket* socket, QByteArray& buffer) {
        const qsizetype head_end = buffer.indexOf("\r\n\r\n");
        if (head_end < 0) return;
        RecordedRequest request;
        const QList<QByteArray> lines = buffer.left(head_end).split('\n');
        const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
        request.method = request_line.value(0).toStdString();
        request.target = request_line.value(1).toStdString();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0) continue;
            request.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
                lines[i].mid(colon + 1).trimmed().toStdString();
        }
        const auto length_it = request.headers.find("content-length");
        const qsizetype length = length_it == request.headers.end() ? 0 : std::stoll(length_it->second);
        if (buffer.size() < head_end + 4 + length) return;
        request.body = buffer.mid(head_end + 4, length).toStdString();
        buffer.clear();

        const CannedResponse response = handler_(request);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        arrived_.notify_all();
        if (response.hang) return;
        if (response.close_silently) {
            socket->abort();
            return;
        }
        const std::int64_t length_claimed =
            response.declared_length >= 0 ? response.declared_length : static_cast<std::int64_t>(response.body.size());
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\n";
        head += "Content-Type: " + response.content_type + "\r\n";
        head += "Content-Length: " + std::to_string(length_claimed) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(QByteArray::fromStdString(head + response.body));
        if (response.declared_length < 0) socket->disconnectFromHost();
    }

    Thread thread_;
    Handler handler_;
    std::promise<quint16> port_promise_;
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<RecordedRequest> requests_;
};

// An address on 127.0.0.1 where nothing listens: a port taken and given back at once.
inline std::string closed_local_url(const std::string& path = "") {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace framory::test
