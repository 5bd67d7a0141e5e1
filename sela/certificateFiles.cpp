#include "sela/certificateFiles.h"

#include "kx/base/CError.h"
#include "kx/files/readWholeFile.h"
#include "sela/CErrorMark.h"
#include "sela/CKnownFiles.h"
#include "sela/base64.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace sela {

namespace {

using Path = kx::TPathImpl<kx::CUnixPathTraits>;
using BIOPointer = std::unique_ptr<BIO, decltype(&BIO_free)>;
using CertificatePointer = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

constexpr size_t mostBytes = 16 << 20;

[[noreturn]] void fail(const Path& file, const kx::String& reason)
{
    throw kx::CError("The file '" + file.toString() + "' cannot be used: " + reason + ".");
}

BIOPointer streamOf(const std::string& bytes)
{
    return {BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free};
}

CertificatePointer nextCertificate(BIO* stream)
{
    return {PEM_read_bio_X509(stream, nullptr, nullptr, nullptr), &X509_free};
}

/// Whether reading has ended because there was nothing more.
bool isAtEnd()
{
    return ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
}

struct CPassword {
    std::string bytes;
    bool wasAskedFor = false;
};

/// Never asks a person, as OpenSSL would by itself.
int givePassword(char* buffer, int size, int /*isWriting*/, void* data) noexcept
{
    auto& password = *static_cast<CPassword*>(data);
    password.wasAskedFor = true;
    if (password.bytes.size() > static_cast<size_t>(size))
        return -1;
    std::copy(password.bytes.begin(), password.bytes.end(), buffer);
    return password.bytes.empty() ? -1 : static_cast<int>(password.bytes.size());
}

KeyPointer readKey(const Path& file, const std::string& bytes, const kx::String& passwordText)
{
    CPassword password{.bytes = passwordText.toUTF8()};
    KeyPointer key(PEM_read_bio_PrivateKey(streamOf(bytes).get(), nullptr, &givePassword, &password), &EVP_PKEY_free);
    if (key)
        return key;
    if (bytes.find("PRIVATE KEY-----") == std::string::npos)
        fail(file, "it holds no private key in PEM");
    if (!password.wasAskedFor)
        fail(file, "its private key is broken");
    fail(file,
        password.bytes.empty() ? kx::String("its private key has a password, and none was given")
                               : "the password of its private key is wrong");
}

CertificatePointer readCertificate(const Path& file)
{
    const std::string bytes = kx::readWholeFile(file, mostBytes);
    CertificatePointer certificate = nextCertificate(streamOf(bytes).get());
    if (!certificate)
        fail(file, isAtEnd() ? kx::String("it holds no certificate in PEM") : "its certificate is broken");
    return certificate;
}

/// The name of the cipher in a key of OpenSSH's format ("PROTOCOL.key"); empty when it is none of that format.
std::string cipherOf(const std::string& bytes)
{
    constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    constexpr std::string_view magic{"openssh-key-v1\0", 15};
    constexpr size_t lengthSize = 4;
    const size_t start = bytes.find(begin);
    if (start == std::string::npos)
        return {};
    const size_t inner = start + begin.size();
    std::string text = bytes.substr(inner, bytes.find("-----END", inner) - inner);
    std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
    const std::string key = base64Decode(text).value_or(std::string());
    const size_t nameStart = magic.size() + lengthSize;
    if (!key.starts_with(magic) || key.size() < nameStart)
        return {};
    return key.substr(nameStart, static_cast<unsigned char>(key[nameStart - 1]));
}

} // namespace

void requireRootCertificates(const Path& file)
{
    static CKnownFiles known; // that are usable: a hundred roots and more take their time for each request
    const std::optional<CKnownFiles::CState> state = CKnownFiles::stateOf(file.toBytes());
    if (state && known.isKnown(*state))
        return;
    const CErrorMark mark;
    const std::string bytes = kx::readWholeFile(file, mostBytes);
    const BIOPointer stream = streamOf(bytes);
    bool isAnyThere = false;
    while (nextCertificate(stream.get()))
        isAnyThere = true;
    if (!isAtEnd())
        fail(file, "one of its certificates is broken");
    if (!isAnyThere)
        fail(file, "it holds no certificate in PEM");
    if (state)
        known.add(*state);
}

void requireCertificateWithKey(const Path& certificateFile, const Path& keyFile, const kx::String& password)
{
    const CErrorMark mark;
    const CertificatePointer certificate = readCertificate(certificateFile);
    const KeyPointer key = readKey(keyFile, kx::readWholeFile(keyFile, mostBytes), password);
    if (X509_check_private_key(certificate.get(), key.get()) != 1)
        fail(keyFile, "its private key does not belong to the certificate in '" + certificateFile.toString() + "'");
}

void requirePKCS12(const Path& file, const kx::String& password)
{
    const CErrorMark mark;
    const std::string bytes = kx::readWholeFile(file, mostBytes);
    const std::unique_ptr<PKCS12, decltype(&PKCS12_free)> store(
        d2i_PKCS12_bio(streamOf(bytes).get(), nullptr), &PKCS12_free);
    if (!store)
        fail(file, "it is no PKCS#12 file");
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    const bool isParsed = PKCS12_parse(store.get(), password.toUTF8().c_str(), &key, &certificate, nullptr) == 1;
    const KeyPointer ownedKey(key, &EVP_PKEY_free);
    const CertificatePointer ownedCertificate(certificate, &X509_free);
    if (!isParsed && ERR_GET_REASON(ERR_peek_last_error()) == PKCS12_R_MAC_VERIFY_FAILURE)
        fail(file, password.isEmpty() ? kx::String("it has a password, and none was given") : "its password is wrong");
    if (!isParsed)
        fail(file, "OpenSSL does not understand it");
    if (!key || !certificate)
        fail(file, "it holds no certificate with its key");
}

void requirePrivateKey(const Path& file, const kx::String& passphrase)
{
    const CErrorMark mark;
    const std::string bytes = kx::readWholeFile(file, mostBytes);
    const std::string cipher = cipherOf(bytes);
    if (cipher.empty())
        readKey(file, bytes, passphrase);
    else if (cipher != "none" && passphrase.isEmpty())
        fail(file, "its private key has a passphrase, and none was given");
}

} // namespace sela
