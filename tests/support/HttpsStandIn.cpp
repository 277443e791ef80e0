/*
 * Runs a real HTTPS server on a loopback port in its own thread, with certificates that the
 * openssl command makes once per process. Each request that reaches the handler is recorded first,
 * then answered by the function set for its path, or else by the path's next scripted reply, or
 * else by a plain 200. The server's threads and the test share the records, handlers, scripts and
 * stop flag under one mutex. The constructor returns only when the server loop runs, and the
 * destructor wakes delayed replies before it stops the server and joins the thread.
 */
#include "tests/support/HttpsStandIn.h"

#include <sys/stat.h>

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace testsupport {

namespace {

// Runs the openssl command with an argument vector in a folder; throws when it fails.
void runOpenssl(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  // These pointers reach into the strings of args, so args must not change from here until the
  // exec. The closing null pointer is how execvp finds the end.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child leaves only through exec or _exit, so the parent's exit handlers and buffered output
  // do not run a second time in it. Both 126 and 127 count as failure in the parent's check.
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    // Keep the test output quiet: openssl reports progress on stderr.
    if (FILE* devnull = freopen("/dev/null", "w", stderr)) (void)devnull;
    execvp("openssl", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and also counts as failed. args[1] is the
  // subcommand, because "openssl" was put in front, giving for example "openssl req failed".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("openssl " + args[1] + " failed");
}

// The text between the PEM marker lines already is the base64 of the DER form, so dropping the
// line breaks is enough. Only the first certificate is taken.
std::string pemBodyAsBase64(const std::string& pem) {
  std::string out;
  std::size_t begin = pem.find("-----BEGIN CERTIFICATE-----");
  begin = pem.find('\n', begin) + 1;
  const std::size_t end = pem.find("-----END CERTIFICATE-----", begin);
  for (std::size_t i = begin; i < end; ++i)
    if (pem[i] != '\n' && pem[i] != '\r') out += pem[i];
  return out;
}

// Writes a self-signed CA certificate as <name>.pem and its key as <name>.key. With -nodes the key
// is unencrypted, so openssl asks for no passphrase.
void makeRoot(const TempDir& dir, const std::string& name, const std::string& commonName) {
  dir.write(name + ".cnf", "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + commonName +
                               "\n[v3_ca]\nbasicConstraints = critical,CA:TRUE\n"
                               "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n");
  runOpenssl(dir.path(), {"req", "-x509", "-config", name + ".cnf", "-extensions", "v3_ca", "-newkey", "ec",
                          "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + ".key",
                          "-out", name + ".pem", "-days", "3"});
}

// Signs with ca.pem and ca.key from the same folder, so makeRoot must have made "ca" there first.
// The extensions are given at the signing step through their own file; an empty san leaves the
// alternative names out.
void makeLeaf(const TempDir& dir, const std::string& name, const std::string& usage, const std::string& san) {
  dir.write(name + ".cnf", "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + name + "\n");
  std::string ext = "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\nextendedKeyUsage = " +
                    usage + "\nauthorityKeyIdentifier = keyid\n";
  if (!san.empty()) ext += "subjectAltName = " + san + "\n";
  dir.write(name + ".ext", ext);
  runOpenssl(dir.path(), {"req", "-new", "-config", name + ".cnf", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + ".key", "-out",
                          name + ".csr"});
  runOpenssl(dir.path(), {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                          "-CAcreateserial", "-out", name + ".pem", "-days", "3", "-extfile", name + ".ext"});
}

}  // namespace

const HttpsStandIn::Certificates& HttpsStandIn::certificates() {
  // Declared before certs, whose initialiser writes into it, and static so that it lives as long
  // as the paths kept there. Concurrent first callers wait for one initialisation; if that throws,
  // the next call tries again.
  static const TempDir dir;
  static const Certificates certs = [] {
    makeRoot(dir, "ca", "Velmor Test Root");
    // This root signs neither leaf, so a client that trusts only this one cannot verify the
    // server.
    makeRoot(dir, "other", "Velmor Other Root");
    makeLeaf(dir, "server", "serverAuth", "IP:127.0.0.1,DNS:localhost");
    makeLeaf(dir, "client", "clientAuth", "");
    // The passphrase goes through a file, never on a command line where any process can read it.
    const std::string passphraseFile = dir.write("client.pass", "stand-in\n");
    ::chmod(passphraseFile.c_str(), 0600);
    runOpenssl(dir.path(), {"pkcs12", "-export", "-in", "client.pem", "-inkey", "client.key", "-out", "client.p12",
                            "-passout", "file:" + passphraseFile});
    Certificates c;
    c.caCertificatePath = dir.file("ca.pem");
    c.caCertificatePem = TempDir::read(c.caCertificatePath);
    c.caCertificateDerBase64 = pemBodyAsBase64(c.caCertificatePem);
    c.serverCertificatePath = dir.file("server.pem");
    c.serverKeyPath = dir.file("server.key");
    c.clientCertificatePem = TempDir::read(dir.file("client.pem"));
    c.clientKeyPem = TempDir::read(dir.file("client.key"));
    c.clientPkcs12 = TempDir::read(dir.file("client.p12"));
    // Must equal the line written to client.pass; openssl takes that line without its line feed.
    c.clientPkcs12Passphrase = "stand-in";
    c.otherCaCertificatePem = TempDir::read(dir.file("other.pem"));
    c.otherCaCertificateDerBase64 = pemBodyAsBase64(c.otherCaCertificatePem);
    return c;
  }();
  return certs;
}

bool HttpsStandIn::Recorded::hasHeader(std::string_view name) const {
  // Header names ignore case in HTTP. The sizes are compared first because strncasecmp alone would
  // accept a longer key that merely begins with the name.
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return true;
  return false;
}

HttpsStandIn::HttpsStandIn() : HttpsStandIn(Options()) {}

HttpsStandIn::HttpsStandIn(Options options) {
  const Certificates& certs = certificates();
  // Given a CA path, the server demands a client certificate that this CA signed; with nullptr it
  // asks for none.
  server_ = std::make_unique<httplib::SSLServer>(
      certs.serverCertificatePath.c_str(), certs.serverKeyPath.c_str(),
      options.requireClientCertificate ? certs.caCertificatePath.c_str() : nullptr);
  if (!server_->is_valid()) throw std::runtime_error("HttpsStandIn: TLS set-up failed");
  // One request per connection, so each further request needs a new connection and handshake.
  server_->set_keep_alive_max_count(1);
  server_->set_read_timeout(std::chrono::seconds(2));

  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Recorded rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    rec.body = req.body;
    for (const auto& [key, value] : req.headers) rec.headers.emplace(key, value);
    for (const auto& [key, part] : req.files)
      rec.formParts.push_back({part.name, part.filename, part.content_type, part.content});
    if (req.ssl) {
      // This call hands over a reference of its own, hence the X509_free below. It gives null when
      // the client sent no certificate, and the subject is then not set.
      if (X509* peer = SSL_get1_peer_certificate(const_cast<SSL*>(req.ssl))) {
        char buf[256];
        X509_NAME_oneline(X509_get_subject_name(peer), buf, sizeof buf);
        rec.clientCertificateSubject = buf;
        X509_free(peer);
      }
    }
    // Copied under the lock and called outside it, so a handler may call requests() or script().
    // nextReply locks the same mutex and could not run while it is held here.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(rec);
      if (const auto it = handlers_.find(req.path); it != handlers_.end()) handler = it->second;
    }
    const Reply reply = handler ? handler(rec) : nextReply(req.path);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      // Waiting on the condition instead of sleeping lets the destructor cut a long delay short.
      // The predicate also covers a stop that came before the wait began.
      stopped_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    res.status = reply.status;
    for (const auto& [key, value] : reply.headers) res.set_header(key, value);
    if (reply.dropConnection) {
      // Announces 1024 bytes and then fails the provider, so the client gets the status and
      // headers but the connection ends before the body.
      res.set_content_provider(1024, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (reply.chunked) {
      // The provider runs after this handler has returned, so it holds its own copy of the body. A
      // body of 150000 bytes goes out as pieces of 65536, 65536 and 18928, and the next call ends
      // the stream.
      res.set_chunked_content_provider("text/plain", [body = reply.body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        const std::size_t piece = std::min<std::size_t>(64 * 1024, body.size() - offset);
        return sink.write(body.data() + offset, piece);
      });
      return;
    }
    res.set_content(reply.body, "text/plain");
  };
  const char* everyPath = R"(/.*)";
  server_->Get(everyPath, handler);
  server_->Post(everyPath, handler);
  server_->Put(everyPath, handler);
  server_->Delete(everyPath, handler);

  // The system picks a free port, so several servers can run side by side. Binding before the
  // thread starts means url() has the port once the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HttpsStandIn: bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server whose loop has begun, so wait for it (a matter of microseconds).
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsStandIn::~HttpsStandIn() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a delayed reply cannot miss the wake-up between checking the flag
    // and going to sleep.
    stopping_ = true;
  }
  stopped_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsStandIn::url(std::string_view pathAndQuery) const {
  // The argument follows the port directly, so it has to begin with "/".
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

void HttpsStandIn::script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(replies);
  // Scripting a path again starts from its first reply, whatever was served before.
  served_[path] = 0;
}

void HttpsStandIn::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

HttpsStandIn::Reply HttpsStandIn::nextReply(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = scripts_.find(path);
  if (it == scripts_.end() || it->second.empty()) return Reply{200, "ok", {}, {}};
  std::size_t& n = served_[path];
  // The last reply repeats once the script runs out: with two replies, three requests get entries
  // 0, 1 and 1.
  const Reply reply = it->second[std::min(n, it->second.size() - 1)];
  ++n;
  return reply;
}

std::vector<HttpsStandIn::Recorded> HttpsStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int HttpsStandIn::requestCount(std::string_view path) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // The recorded path has no query, so a request for "/a?x=1" counts under "/a".
  for (const auto& r : requests_)
    if (r.path == path) ++n;
  return n;
}

}  // namespace testsupport
