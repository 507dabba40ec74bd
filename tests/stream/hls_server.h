// An HTTP server of the test's own on 127.0.0.1 at a free port, run on a
// thread for the life of one test: it serves what the test puts under each
// path, answers chosen failures, redirects, stalls, and keeps a record of
// every request.
#ifndef FMT_TESTS_HLS_SERVER_H
#define FMT_TESTS_HLS_SERVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace fmt_test {

class HlsServer {
public:
    struct Request {
        std::string sTarget;  // path and query exactly as sent
        int s32RemotePort;    // tells connections apart
        std::chrono::steady_clock::time_point tAt;
        int s32Version;       // of the body served (see Serve)
        std::string sRange;   // the Range header, "" without
        std::string sAcceptEncoding;
    };

    // How the first responses of a path misbehave, as broken proxies and
    // CDNs do.
    struct Fault {
        size_t uCutAfter = 0;    // body bytes each faulty response sends
        bool bStall = false;     // then holds the response instead of closing the connection
        int s32Times = -1;       // faulty responses before the path is served well; -1: every one
        bool bIgnoreRange = false;  // the whole body with 200 whatever Range asks (every response)
        int64_t s64DribbleMs = 0;   // instead of cutting: one more byte every so many ms
    };

    // One answer exactly as a server writes it, however little it holds
    // together: a body shorter than its Content-Length ends with the
    // connection closed.
    struct Answer {
        int s32Status = 200;
        std::string sContentRange;  // "" for none
        std::string sBody;
        size_t uContentLength = std::string::npos;  // npos: the body's size
    };

    // A certificate and its key (PEM files) make it an HTTPS server.
    struct Tls {
        std::string sCertFile;
        std::string sKeyFile;
    };

    HlsServer();
    explicit HlsServer(const Tls& stTls);
    ~HlsServer();
    HlsServer(const HlsServer&) = delete;
    HlsServer& operator=(const HlsServer&) = delete;

    // "http://127.0.0.1:PORT" (https for a TLS server) and the path.
    std::string Url(const std::string& sPath) const;
    // 200 with the body at the raw path (no query); each call makes a new version.
    void Serve(const std::string& sPath, std::string sBody);
    // Every file of a fixture folder under the path prefix ("/vod/").
    void ServeFolder(const std::string& sPrefix, const std::string& sFolder);
    void Fail(const std::string& sPath, int s32Status);
    void Redirect(const std::string& sPath, const std::string& sTo);
    void ServeFaulty(const std::string& sPath, std::string sBody, const Fault& stFault);
    // Each request of the path takes the next answer, whatever it asks for;
    // the last one is given again and again.
    void ServeAnswers(const std::string& sPath, std::vector<Answer> vAnswers);
    // The body sent gzip-compressed (Content-Encoding: gzip) whatever the
    // request asks for, as a store of compressed files does.
    void ServeGzip(const std::string& sPath, const std::string& sBody);
    // Sends the first bytes of the body, then holds the response until the
    // server stops.
    void StallAfter(const std::string& sPath, std::string sBody, size_t uBytes);
    // True once a stalled response holds (waits up to the time).
    bool WaitForStall(std::chrono::milliseconds tMax);
    // True once the path was asked for at least n times (waits up to the time).
    bool WaitForRequests(const std::string& sPath, size_t n, std::chrono::milliseconds tMax);

    std::vector<Request> Requests() const;
    std::vector<Request> RequestsFor(const std::string& sPath) const;

private:
    struct Route {
        int s32Status = 200;
        std::string sBody;
        std::string sRedirect;
        size_t uStallAfter = std::string::npos;
        int s32Version = 0;
        bool bFaulty = false;
        Fault stFault;
        bool bGzip = false;
        std::vector<Answer> vAnswers;
        size_t uAnswersGiven = 0;
    };

    // Takes one faulty response of the path; false once it is served well.
    bool TakeFault(const std::string& sPath);
    Answer TakeAnswer(const std::string& sPath);

    bool FindRoute(const std::string& sPath, Route* pstRoute);
    void Start();

    std::unique_ptr<httplib::Server> pstServer_;
    std::thread stThread_;
    int s32Port_ = 0;
    std::string sScheme_ = "http";
    mutable std::mutex lock_;
    std::condition_variable stChanged_;
    std::map<std::string, Route> mRoutes_;
    std::vector<Request> vRequests_;
    int s32Versions_ = 0;
    bool bStalling_ = false;
    bool bStopping_ = false;
};

}  // namespace fmt_test

#endif
