#include "sela/certificateFiles.h"

#include "tests/support/CProcessRun.h"
#include "tests/support/CTemporaryFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/errorOf.h"
#include "tests/support/files.h"
#include "tests/support/pathOf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Path = kx::TPathImpl<kx::CUnixPathTraits>;
using support::CTestCertificates;
using support::pathOf;

const kx::String password = "open sesame";
const kx::String fine = "(no error)";

/// The message without the file's name before it.
template <typename TAction>
kx::String problemWith(const std::filesystem::path& file, TAction action)
{
    const kx::String message = support::messageOf(action);
    const kx::String start = "The file '" + pathOf(file).toString() + "' cannot be ";
    return message.startsWith(start) ? message.substr(start.size()) : message;
}

class CertificateFilesTest : public testing::Test {
protected:
    static kx::String rootsProblem(const std::filesystem::path& file)
    {
        return problemWith(file, [&file] { sela::requireRootCertificates(pathOf(file)); });
    }

    /// Of the second file, unless told otherwise.
    static kx::String identityProblem(const std::filesystem::path& certificate, const std::filesystem::path& key,
        const kx::String& keyPassword = kx::String())
    {
        return problemWith(
            key, [&] { sela::requireCertificateWithKey(pathOf(certificate), pathOf(key), keyPassword); });
    }

    static kx::String storeProblem(const std::filesystem::path& file, const kx::String& storePassword)
    {
        return problemWith(file, [&] { sela::requirePKCS12(pathOf(file), storePassword); });
    }

    static kx::String keyProblem(const std::filesystem::path& file, const kx::String& passphrase = kx::String())
    {
        return problemWith(file, [&] { sela::requirePrivateKey(pathOf(file), passphrase); });
    }

    /// A key as ssh-keygen makes it.
    std::filesystem::path makeKey(const std::string& type, const std::string& passphrase) const
    {
        const std::filesystem::path file = m_folder.path() / ("key-" + type);
        const support::CProcessRun run(
            {.arguments = {"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-f", file}, .package = "openssh-client"});
        EXPECT_EQ(run.exitStatus(), 0) << run.errors();
        return file;
    }

    const CTestCertificates& m_certificates = CTestCertificates::get();
    const support::CTemporaryFolder m_folder;
};

TEST_F(CertificateFilesTest, takeRootCertificates)
{
    EXPECT_EQ(rootsProblem(m_certificates.caFile()), fine);
}

/// What this process has read so far, in bytes.
long long bytesRead()
{
    std::ifstream counters("/proc/self/io");
    std::string name;
    long long count = 0;
    counters >> name >> count; // "rchar:" is the first line
    return count;
}

TEST_F(CertificateFilesTest, readRootsOnceWhileTheirFileStaysTheSame)
{
    constexpr int manyTimes = 1000;
    std::string roots;
    for (int count = 0; count < manyTimes; ++count)
        roots += support::readFile(m_certificates.caFile());
    const std::string file = m_folder.write("roots", roots);
    std::this_thread::sleep_for(std::chrono::seconds(4)); // a younger one is read each time
    EXPECT_EQ(rootsProblem(file), fine);
    const long long before = bytesRead();
    EXPECT_EQ(rootsProblem(file), fine);
    EXPECT_LT(bytesRead() - before, static_cast<long long>(roots.size()));
    m_folder.write("roots", "");
    EXPECT_EQ(rootsProblem(file), "used: it holds no certificate in PEM.");
}

TEST_F(CertificateFilesTest, refuseRootsThatAreNotThere)
{
    EXPECT_EQ(rootsProblem(m_folder.path() / "missing"), "read: No such file or directory.");
    EXPECT_EQ(rootsProblem(m_folder.path()), "read: Is a directory.");
}

TEST_F(CertificateFilesTest, refuseRootsWithoutACertificate)
{
    for (const char* bytes : {"", "garbage\n"})
        EXPECT_EQ(rootsProblem(m_folder.write("roots", bytes)), "used: it holds no certificate in PEM.") << bytes;
    EXPECT_EQ(rootsProblem(m_certificates.clientKey()), "used: it holds no certificate in PEM.");
}

TEST_F(CertificateFilesTest, refuseRootsOfWhichOneIsBroken)
{
    const std::string good = support::readFile(m_certificates.caFile());
    const std::string bad = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(rootsProblem(m_folder.write("roots", good + bad)), "used: one of its certificates is broken.");
}

TEST_F(CertificateFilesTest, takeACertificateWithItsKey)
{
    EXPECT_EQ(identityProblem(m_certificates.clientCertificate(), m_certificates.clientKey()), fine);
}

TEST_F(CertificateFilesTest, takeACertificateAndItsKeyInOneFile)
{
    const auto file = m_folder.write(
        "both", support::readFile(m_certificates.clientKey()) + support::readFile(m_certificates.clientCertificate()));
    EXPECT_EQ(identityProblem(file, file), fine);
}

TEST_F(CertificateFilesTest, takeAKeyWithItsPassword)
{
    EXPECT_EQ(identityProblem(m_certificates.clientCertificate(), m_certificates.encryptedClientKey(), password), fine);
}

TEST_F(CertificateFilesTest, tellAWrongPasswordWithoutNamingIt)
{
    EXPECT_EQ(identityProblem(m_certificates.clientCertificate(), m_certificates.encryptedClientKey(), "guess"),
        "used: the password of its private key is wrong.");
}

TEST_F(CertificateFilesTest, tellThatAPasswordIsMissingAndAskNobody)
{
    EXPECT_EQ(identityProblem(m_certificates.clientCertificate(), m_certificates.encryptedClientKey()),
        "used: its private key has a password, and none was given.");
}

TEST_F(CertificateFilesTest, refuseAPasswordThatIsTooLongForOpenSSL)
{
    const kx::String longOne(std::wstring(5000, L'x'));
    EXPECT_EQ(identityProblem(m_certificates.clientCertificate(), m_certificates.encryptedClientKey(), longOne),
        "used: the password of its private key is wrong.");
}

TEST_F(CertificateFilesTest, refuseTheKeyOfAnotherCertificate)
{
    const auto certificate = m_certificates.clientCertificate();
    EXPECT_EQ(identityProblem(certificate, m_certificates.serverKey()),
        "used: its private key does not belong to the certificate in '" + pathOf(certificate).toString() + "'.");
}

TEST_F(CertificateFilesTest, refuseWhatIsNoKey)
{
    EXPECT_EQ(identityProblem(m_certificates.clientCertificate(), m_folder.write("key", "garbage")),
        "used: it holds no private key in PEM.");
    EXPECT_EQ(identityProblem(m_certificates.clientCertificate(),
                  m_folder.write("key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")),
        "used: its private key is broken.");
}

TEST_F(CertificateFilesTest, refuseWhatIsNoCertificate)
{
    const auto file = m_folder.write("certificate", "garbage");
    EXPECT_EQ(
        problemWith(file,
            [&] { sela::requireCertificateWithKey(pathOf(file), pathOf(m_certificates.clientKey()), kx::String()); }),
        "used: it holds no certificate in PEM.");
}

TEST_F(CertificateFilesTest, takeAPKCS12FileWithItsPassword)
{
    EXPECT_EQ(storeProblem(m_certificates.clientPKCS12(), password), fine);
}

TEST_F(CertificateFilesTest, refuseAPKCS12FileWithAnotherPassword)
{
    EXPECT_EQ(storeProblem(m_certificates.clientPKCS12(), "guess"), "used: its password is wrong.");
    EXPECT_EQ(storeProblem(m_certificates.clientPKCS12(), ""), "used: it has a password, and none was given.");
}

TEST_F(CertificateFilesTest, refuseWhatIsNoPKCS12File)
{
    EXPECT_EQ(storeProblem(m_certificates.clientCertificate(), password), "used: it is no PKCS#12 file.");
}

TEST_F(CertificateFilesTest, takePrivateKeysOfOpenSSH)
{
    for (const char* type : {"ed25519", "ecdsa"})
        EXPECT_EQ(keyProblem(makeKey(type, "")), fine) << type;
}

TEST_F(CertificateFilesTest, tellThatAPrivateKeyOfOpenSSHNeedsAPassphrase)
{
    const auto file = makeKey("ed25519", password.toUTF8());
    EXPECT_EQ(keyProblem(file), "used: its private key has a passphrase, and none was given.");
    EXPECT_EQ(keyProblem(file, password), fine);
}

TEST_F(CertificateFilesTest, takePrivateKeysInPEM)
{
    EXPECT_EQ(keyProblem(m_certificates.clientKey()), fine);
    EXPECT_EQ(keyProblem(m_certificates.encryptedClientKey(), password), fine);
    EXPECT_EQ(
        keyProblem(m_certificates.encryptedClientKey(), "guess"), "used: the password of its private key is wrong.");
}

TEST_F(CertificateFilesTest, refuseWhatIsNoPrivateKey)
{
    for (const char* bytes : {"", "garbage", "-----BEGIN OPENSSH PRIVATE KEY-----",
             "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n-----END OPENSSH PRIVATE KEY-----\n"}) {
        const kx::String problem = keyProblem(m_folder.write("key", bytes));
        EXPECT_TRUE(problem.startsWith("used: it")) << bytes << ": " << problem;
    }
}

} // namespace
