#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <stdexcept>
#include <string>

/// RAII owners of OpenSSL objects, and the one rule for OpenSSL results: `<= 0` is an error.
namespace tetherkit::openssl {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};

using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using Mac = std::unique_ptr<EVP_MAC, Deleter<EVP_MAC, EVP_MAC_free>>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX, EVP_MAC_CTX_free>>;

/// A failed OpenSSL call; the message names the call and OpenSSL's first queued error.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& call);
};

/// Throws Error(call) unless `result > 0`.
inline void check(int result, const char* call) {
    if (result <= 0) throw Error(call);
}

/// Throws Error(call) when `pointer` is null, else returns it.
template <class T>
T* checkPointer(T* pointer, const char* call) {
    if (!pointer) throw Error(call);
    return pointer;
}

}  // namespace tetherkit::openssl
