#include "hls_server.h"

#include <dirent.h>
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace fmt_test {
namespace {

std::string PathOf(const std::string& sTarget) { return sTarget.substr(0, sTarget.find('?')); }

std::string ReadFileText(const std::string& sPath)
{
    std::ifstream stIn(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stIn), std::istreambuf_iterator<char>());
}

std::string Gzip(const std::string& sText)
{
    z_stream stZ{};
    deflateInit2(&stZ, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string sOut(deflateBound(&stZ, sText.size()) + 32, '\0');
    stZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(sText.data()));
    stZ.avail_in = static_cast<uInt>(sText.size());
    stZ.next_out = reinterpret_cast<Bytef*>(&sOut[0]);
    stZ.avail_out = static_cast<uInt>(sOut.size());
    deflate(&stZ, Z_FINISH);
    sOut.resize(stZ.total_out);
    deflateEnd(&stZ);
    return sOut;
}

}  // namespace

HlsServer::HlsServer() : pstServer_(std::make_unique<httplib::Server>()) { Start(); }

HlsServer::HlsServer(const Tls& stTls)
    : pstServer_(std::make_unique<httplib::SSLServer>(stTls.sCertFile.c_str(), stTls.sKeyFile.c_str())),
      sScheme_("https")
{
    Start();
}

void HlsServer::Start()
{
    // One connection serves the whole test, so reuse can be seen.
    pstServer_->set_keep_alive_max_count(1000);
    pstServer_->Get(".*", [this](const httplib::Request& stReq, httplib::Response& stRes) {
        Route stRoute;
        const bool bFound = FindRoute(PathOf(stReq.target), &stRoute);
        {
            std::lock_guard<std::mutex> guard(lock_);
            vRequests_.push_back({stReq.target, stReq.remote_port, std::chrono::steady_clock::now(),
                                  stRoute.s32Version, stReq.get_header_value("Range"),
                                  stReq.get_header_value("Accept-Encoding")});
            stChanged_.notify_all();
        }
        if (!bFound) {
            stRes.status = 404;
            return;
        }
        if (!stRoute.sRedirect.empty()) {
            stRes.set_redirect(stRoute.sRedirect);
            return;
        }
        if (stRoute.s32Status != 200) {
            stRes.status = stRoute.s32Status;
            return;
        }
        // Left unset, the status becomes 206 where a range was served.
        if (stRoute.bFaulty && stRoute.stFault.bIgnoreRange) {
            // Ranges are applied after the handler; a server that ignores
            // them answers as if none was asked for.
            const_cast<httplib::Request&>(stReq).ranges.clear();
        }
        if (!stRoute.vAnswers.empty()) {
            const auto pstAnswer = std::make_shared<Answer>(TakeAnswer(PathOf(stReq.target)));
            const_cast<httplib::Request&>(stReq).ranges.clear();  // what the answer says stands
            stRes.status = pstAnswer->s32Status;
            if (!pstAnswer->sContentRange.empty()) {
                stRes.set_header("Content-Range", pstAnswer->sContentRange);
            }
            const size_t uLength = pstAnswer->uContentLength != std::string::npos ? pstAnswer->uContentLength
                                                                                   : pstAnswer->sBody.size();
            stRes.set_content_provider(
                uLength, "application/octet-stream",
                [pstAnswer](size_t uOffset, size_t uLength, httplib::DataSink& stSink) {
                    if (uOffset >= pstAnswer->sBody.size()) {
                        return false;  // the connection closes with the body cut short
                    }
                    return stSink.write(pstAnswer->sBody.data() + uOffset,
                                        std::min(uLength, pstAnswer->sBody.size() - uOffset));
                });
            return;
        }
        if (stRoute.bGzip) {
            stRes.set_header("Content-Encoding", "gzip");
            stRes.set_content(Gzip(stRoute.sBody), "application/vnd.apple.mpegurl");
            return;
        }
        if (stRoute.bFaulty && TakeFault(PathOf(stReq.target))) {
            const auto pstBody = std::make_shared<std::string>(std::move(stRoute.sBody));
            const Fault stFault = stRoute.stFault;
            const auto pu64Start = std::make_shared<size_t>(std::string::npos);
            stRes.set_content_provider(
                pstBody->size(), "application/octet-stream",
                [this, pstBody, stFault, pu64Start](size_t uOffset, size_t uLength, httplib::DataSink& stSink) {
                    if (*pu64Start == std::string::npos) {
                        *pu64Start = uOffset;
                    }
                    const size_t uSent = uOffset - *pu64Start;
                    if (uSent < stFault.uCutAfter) {
                        return stSink.write(pstBody->data() + uOffset, std::min(uLength, stFault.uCutAfter - uSent));
                    }
                    if (stFault.s64DribbleMs > 0) {
                        std::unique_lock<std::mutex> guard(lock_);
                        if (stChanged_.wait_for(guard, std::chrono::milliseconds(stFault.s64DribbleMs),
                                                [this] { return bStopping_; })) {
                            return false;
                        }
                        guard.unlock();
                        return stSink.write(pstBody->data() + uOffset, 1);
                    }
                    if (stFault.bStall) {
                        std::unique_lock<std::mutex> guard(lock_);
                        bStalling_ = true;
                        stChanged_.notify_all();
                        stChanged_.wait_for(guard, std::chrono::seconds(30), [this] { return bStopping_; });
                    }
                    return false;  // the connection closes with the body cut short
                });
            return;
        }
        if (stRoute.uStallAfter == std::string::npos) {
            stRes.set_content(stRoute.sBody, "application/octet-stream");
            return;
        }
        const auto pstBody = std::make_shared<std::string>(std::move(stRoute.sBody));
        const size_t uStall = stRoute.uStallAfter;
        stRes.set_content_provider(pstBody->size(), "application/octet-stream",
                                   [this, pstBody, uStall](size_t uOffset, size_t, httplib::DataSink& stSink) {
                                       if (uOffset < uStall) {
                                           return stSink.write(pstBody->data() + uOffset, uStall - uOffset);
                                       }
                                       std::unique_lock<std::mutex> guard(lock_);
                                       bStalling_ = true;
                                       stChanged_.notify_all();
                                       stChanged_.wait(guard, [this] { return bStopping_; });
                                       return false;
                                   });
    });
    s32Port_ = pstServer_->bind_to_any_port("127.0.0.1");
    stThread_ = std::thread([this] { pstServer_->listen_after_bind(); });
}

HlsServer::~HlsServer()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        bStopping_ = true;
    }
    stChanged_.notify_all();
    pstServer_->stop();
    stThread_.join();
}

std::string HlsServer::Url(const std::string& sPath) const
{
    return sScheme_ + "://127.0.0.1:" + std::to_string(s32Port_) + sPath;
}

void HlsServer::Serve(const std::string& sPath, std::string sBody)
{
    std::lock_guard<std::mutex> guard(lock_);
    Route stRoute;
    stRoute.sBody = std::move(sBody);
    stRoute.s32Version = ++s32Versions_;
    mRoutes_[sPath] = std::move(stRoute);
}

void HlsServer::ServeFolder(const std::string& sPrefix, const std::string& sFolder)
{
    DIR* pstDir = opendir(sFolder.c_str());
    if (pstDir == nullptr) {
        return;
    }
    while (dirent* pstEntry = readdir(pstDir)) {
        if (pstEntry->d_name[0] != '.') {
            Serve(sPrefix + pstEntry->d_name, ReadFileText(sFolder + "/" + pstEntry->d_name));
        }
    }
    closedir(pstDir);
}

void HlsServer::Fail(const std::string& sPath, int s32Status)
{
    std::lock_guard<std::mutex> guard(lock_);
    mRoutes_[sPath] = Route{};
    mRoutes_[sPath].s32Status = s32Status;
}

void HlsServer::Redirect(const std::string& sPath, const std::string& sTo)
{
    std::lock_guard<std::mutex> guard(lock_);
    mRoutes_[sPath] = Route{};
    mRoutes_[sPath].sRedirect = sTo;
}

void HlsServer::ServeFaulty(const std::string& sPath, std::string sBody, const Fault& stFault)
{
    std::lock_guard<std::mutex> guard(lock_);
    Route stRoute;
    stRoute.sBody = std::move(sBody);
    stRoute.bFaulty = true;
    stRoute.stFault = stFault;
    mRoutes_[sPath] = std::move(stRoute);
}

void HlsServer::ServeAnswers(const std::string& sPath, std::vector<Answer> vAnswers)
{
    std::lock_guard<std::mutex> guard(lock_);
    Route stRoute;
    stRoute.vAnswers = std::move(vAnswers);
    mRoutes_[sPath] = std::move(stRoute);
}

HlsServer::Answer HlsServer::TakeAnswer(const std::string& sPath)
{
    std::lock_guard<std::mutex> guard(lock_);
    Route& stRoute = mRoutes_[sPath];
    const size_t uAt = std::min(stRoute.uAnswersGiven++, stRoute.vAnswers.size() - 1);
    return stRoute.vAnswers[uAt];
}

void HlsServer::ServeGzip(const std::string& sPath, const std::string& sBody)
{
    std::lock_guard<std::mutex> guard(lock_);
    Route stRoute;
    stRoute.sBody = sBody;
    stRoute.bGzip = true;
    mRoutes_[sPath] = std::move(stRoute);
}

bool HlsServer::TakeFault(const std::string& sPath)
{
    std::lock_guard<std::mutex> guard(lock_);
    Fault& stFault = mRoutes_[sPath].stFault;
    if (stFault.s32Times == 0) {
        return false;
    }
    if (stFault.s32Times > 0) {
        --stFault.s32Times;
    }
    return true;
}

void HlsServer::StallAfter(const std::string& sPath, std::string sBody, size_t uBytes)
{
    std::lock_guard<std::mutex> guard(lock_);
    Route stRoute;
    stRoute.sBody = std::move(sBody);
    stRoute.uStallAfter = uBytes;
    mRoutes_[sPath] = std::move(stRoute);
}

bool HlsServer::WaitForStall(std::chrono::milliseconds tMax)
{
    std::unique_lock<std::mutex> guard(lock_);
    return stChanged_.wait_for(guard, tMax, [this] { return bStalling_; });
}

bool HlsServer::WaitForRequests(const std::string& sPath, size_t n, std::chrono::milliseconds tMax)
{
    std::unique_lock<std::mutex> guard(lock_);
    return stChanged_.wait_for(guard, tMax, [&] {
        size_t uSeen = 0;
        for (const Request& stRequest : vRequests_) {
            uSeen += PathOf(stRequest.sTarget) == sPath;
        }
        return uSeen >= n;
    });
}

std::vector<HlsServer::Request> HlsServer::Requests() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return vRequests_;
}

std::vector<HlsServer::Request> HlsServer::RequestsFor(const std::string& sPath) const
{
    std::vector<Request> vFor;
    for (const Request& stRequest : Requests()) {
        if (PathOf(stRequest.sTarget) == sPath) {
            vFor.push_back(stRequest);
        }
    }
    return vFor;
}

bool HlsServer::FindRoute(const std::string& sPath, Route* pstRoute)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = mRoutes_.find(sPath);
    if (it == mRoutes_.end()) {
        return false;
    }
    *pstRoute = it->second;
    return true;
}

}  // namespace fmt_test
