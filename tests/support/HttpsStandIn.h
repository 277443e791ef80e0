// An HTTPS server on 127.0.0.1 (random port) standing in for the service's web endpoints in tests: a test CA
// and server certificate made once per test program with the openssl command, an option to demand a client
// certificate, scripted replies (status, body, headers, delay) per path, and a record of every request.
// The server runs on its own threads from construction to destruction; all methods are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace testsupport {

class HttpsStandIn {
 public:
  // Certificates made for the test program: a root CA that signs the server certificate (for 127.0.0.1 and
  // localhost) and a client certificate, plus an unrelated root. Paths lie in a folder that lives as long as
  // the program.
  struct Certificates {
    std::string caCertificatePath;
    std::string caCertificatePem;
    std::string caCertificateDerBase64;  // one line, no line breaks: the form of a pinned root
    std::string serverCertificatePath;
    std::string serverKeyPath;
    std::string clientCertificatePem;  // signed by the same CA
    std::string clientKeyPem;
    std::string clientPkcs12;  // the client certificate and key as a DER PKCS#12, passphrase below
    std::string clientPkcs12Passphrase;
    std::string otherCaCertificatePem;
    std::string otherCaCertificateDerBase64;
  };
  static const Certificates& certificates();

  struct Reply {
    Reply(int status = 200, std::string body = {}, std::map<std::string, std::string> headers = {},
          std::chrono::milliseconds delay = {})
        : status(status), body(std::move(body)), headers(std::move(headers)), delay(delay) {}
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    std::chrono::milliseconds delay{0};  // waited before answering; cut short when the server stops
    // The connection is dropped after the head, before the promised body.
    bool dropConnection = false;
    // The body goes in chunks with no length announced ahead.
    bool chunked = false;
    static Reply dropped() {
      Reply reply;
      reply.dropConnection = true;
      return reply;
    }
  };

  struct Recorded {
    std::string method;
    std::string path;
    std::string target;  // path with query
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::string clientCertificateSubject;  // empty when the client presented none
    // The parts of a multipart/form-data body, as the server read them.
    struct FormPart {
      std::string name, fileName, contentType, content;
    };
    std::vector<FormPart> formParts;
    bool hasHeader(std::string_view name) const;
  };

  struct Options {
    bool requireClientCertificate = false;
  };

  HttpsStandIn();
  explicit HttpsStandIn(Options options);
  ~HttpsStandIn();
  HttpsStandIn(const HttpsStandIn&) = delete;
  HttpsStandIn& operator=(const HttpsStandIn&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by pathAndQuery (which starts with "/").
  std::string url(std::string_view pathAndQuery) const;

  // Replies for a path, used in order; the last one repeats. Unscripted paths answer 200 "ok".
  void script(const std::string& path, std::vector<Reply> replies);
  // A path answered by a function of the request instead (over a script). It runs on a server thread.
  using Handler = std::function<Reply(const Recorded& request)>;
  void handle(const std::string& path, Handler handler);

  std::vector<Recorded> requests() const;
  int requestCount(std::string_view path) const;

 private:
  Reply nextReply(const std::string& path);

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, std::vector<Reply>> scripts_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::size_t> served_;
  std::vector<Recorded> requests_;
};

}  // namespace testsupport
