// AES-128-CBC segment decryption with OpenSSL's libcrypto, streamed: the
// last block is held back until the end shows it carries the padding.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "qoe_log.h"
#include "qoe_net.h"

namespace qoe {
namespace {

constexpr int32_t kCipherChunk = 16384;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* pstCtx) const { EVP_CIPHER_CTX_free(pstCtx); }
};

class AesReader : public Reader {
public:
    AesReader(std::unique_ptr<Reader> pstInner, std::unique_ptr<EVP_CIPHER_CTX, CipherFree> pstCtx)
        : pstInner_(std::move(pstInner)), pstCtx_(std::move(pstCtx))
    {
    }

    int32_t Read(uint8_t* pu8Buffer, int32_t s32Size) override
    {
        while (uPos_ == vPlain_.size() && !bEnd_) {
            if (!Decrypt()) {
                return -1;
            }
        }
        const size_t uCopy = std::min(vPlain_.size() - uPos_, static_cast<size_t>(std::max(s32Size, 0)));
        std::memcpy(pu8Buffer, vPlain_.data() + uPos_, uCopy);
        uPos_ += uCopy;
        return static_cast<int32_t>(uCopy);
    }

private:
    // Turns the next piece of cipher text into plain text.
    bool Decrypt()
    {
        uint8_t au8Cipher[kCipherChunk];
        const int32_t s32Got = pstInner_->Read(au8Cipher, kCipherChunk);
        if (s32Got < 0) {
            return false;
        }
        vPlain_.resize(static_cast<size_t>(s32Got) + kAesBlock);
        uPos_ = 0;
        int s32Out = 0;
        if (s32Got > 0) {
            if (EVP_DecryptUpdate(pstCtx_.get(), vPlain_.data(), &s32Out, au8Cipher, s32Got) != 1) {
                return false;
            }
        } else {
            bEnd_ = true;
            if (EVP_DecryptFinal_ex(pstCtx_.get(), vPlain_.data(), &s32Out) != 1) {
                Log("AES-128 segment ends without valid padding");
                return false;
            }
        }
        vPlain_.resize(static_cast<size_t>(s32Out));
        return true;
    }

    std::unique_ptr<Reader> pstInner_;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> pstCtx_;
    std::vector<uint8_t> vPlain_;
    size_t uPos_ = 0;
    bool bEnd_ = false;
};

}  // namespace

std::unique_ptr<Reader> DecryptingReader(std::unique_ptr<Reader> pstInner, const uint8_t* pu8Key,
                                         const uint8_t* pu8Iv)
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> pstCtx(EVP_CIPHER_CTX_new());
    if (!pstCtx || EVP_DecryptInit_ex(pstCtx.get(), EVP_aes_128_cbc(), nullptr, pu8Key, pu8Iv) != 1) {
        Log("AES-128 decryption cannot start");
        return nullptr;
    }
    return std::make_unique<AesReader>(std::move(pstInner), std::move(pstCtx));
}

}  // namespace qoe
