#include "norla/core/CSSHTrust.h"

#include "norla/core/CEasyHandle.h"
#include "norla/core/CFirstError.h"
#include "norla/core/CRequestURL.h"
#include "sela/base64.h"
#include "tests/curlcalls/CCurlCalls.h"
#include "tests/support/CTemporaryFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CWithoutStandardInput.h"
#include "tests/support/errorOf.h"
#include "tests/support/files.h"
#include "tests/support/pathOf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using norla::CSSHOptions;
using support::pathOf;
using testing::Contains;
using testing::Not;
using testing::StartsWith;
using Texts = std::vector<std::string>;

const kx::String fingerprint = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
const std::string ed25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAAWE=";
const std::string ecdsa = "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAABYQ==";

class CSSHTrustTest : public testing::Test {
protected:
    /// What knows the hosts of these lines.
    CSSHOptions knowing(const std::string& lines) const
    {
        return {.knownHostsFile = pathOf(m_folder.write("known_hosts", lines))};
    }

    Texts set(const CSSHOptions& options)
    {
        m_calls.takeOptions();
        m_trust.set(options);
        return m_calls.takeOptions();
    }

    kx::String messageFor(const CSSHOptions& options)
    {
        return support::messageOf([&] { m_trust.set(options); });
    }

    kx::String refusalOf(const CSSHOptions& options)
    {
        const kx::String message = messageFor(options);
        const kx::String start = "Invalid argument passed to 'CNetRequest::setSSHOptions': ";
        return message.startsWith(start) ? message.substr(start.size()) : message;
    }

    /// What libcurl is told to know when a transfer begins; empty for nothing, "-" when it is told nothing.
    std::string hintFor(const std::string& url)
    {
        m_calls.takeOptions();
        m_trust.begin(norla::CRequestURL(kx::String::fromUTF8(url)));
        const Texts options = m_calls.takeOptions();
        const std::string start = "SSH_KNOWNHOSTS=";
        if (options.empty())
            return "-";
        return options.back() == start + "null" ? "" : support::readFile(options.back().substr(start.size()));
    }

    /// What libcurl is answered when the server shows this key, of a line of a file of known hosts.
    int answerTo(const std::string& line) const
    {
        const std::string key = sela::base64Decode(line.substr(line.find(' ') + 1)).value_or("");
        const auto judge = reinterpret_cast<int (*)(void*, int, const char*, size_t)>(
            m_calls.pointerOf(CURLOPT_SSH_HOSTKEYFUNCTION));
        return judge(m_calls.pointerOf(CURLOPT_SSH_HOSTKEYDATA), CURLKHTYPE_UNKNOWN, key.data(), key.size());
    }

    std::string descriptionOf(const CSSHOptions& options)
    {
        m_trust.set(options);
        return m_trust.getDescription();
    }

    support::CCurlCalls m_calls;
    norla::CEasyHandle m_handle;
    norla::CFirstError m_error;
    norla::CSSHTrust m_trust{m_handle, m_error};
    const support::CTestCertificates& m_certificates = support::CTestCertificates::get();
    const support::CTemporaryFolder m_folder;
};

TEST_F(CSSHTrustTest, judgesTheServerItself)
{
    const Texts options = set({});
    EXPECT_THAT(options, Contains("SSH_HOSTKEYFUNCTION=set"));
    EXPECT_THAT(options, Contains("SSH_KNOWNHOSTS=null"));
    EXPECT_THAT(options, Contains("SSH_HOST_PUBLIC_KEY_MD5=null"));
    EXPECT_THAT(options, Contains("SSH_HOST_PUBLIC_KEY_SHA256=null"));
}

TEST_F(CSSHTrustTest, demandsProofAndLeavesTheLogin)
{
    m_calls.takeOptions();
    m_trust.demandProof();
    EXPECT_EQ(m_calls.takeOptions(),
        Texts({"SSH_HOSTKEYFUNCTION=set", "SSH_HOSTKEYDATA=set", "SSH_HOST_PUBLIC_KEY_MD5=null",
            "SSH_HOST_PUBLIC_KEY_SHA256=null", "SSH_KNOWNHOSTS=null"}));
    EXPECT_FALSE(m_trust.getDescription().empty());
}

TEST_F(CSSHTrustTest, logsInByWhatItIsTold)
{
    const long always = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
    const auto types = [](long mask) { return "SSH_AUTH_TYPES=" + std::to_string(mask); };
    const auto key = m_certificates.clientKey();
    EXPECT_THAT(set({}), Contains(types(always | CURLSSH_AUTH_AGENT)));
    EXPECT_THAT(set({.useAgent = false}), Contains(types(always)));
    const Texts options = set({.privateKeyFile = pathOf(key), .useAgent = false});
    EXPECT_THAT(options, Contains(types(always | CURLSSH_AUTH_PUBLICKEY)));
    EXPECT_THAT(options, Contains("SSH_PRIVATE_KEYFILE=" + key.string()));
    EXPECT_THAT(options, Contains("SSH_PUBLIC_KEYFILE=null"));
}

TEST_F(CSSHTrustTest, replacesWhatWasSetBefore)
{
    const Texts ofANewOne = set({});
    const auto publicKey = m_folder.write("key.pub", ed25519 + " comment\n");
    EXPECT_THAT(set({.privateKeyFile = pathOf(m_certificates.clientKey()), .publicKeyFile = pathOf(publicKey)}),
        Contains("SSH_PUBLIC_KEYFILE=" + publicKey.string()));
    EXPECT_EQ(set({}), ofANewOne);
}

TEST_F(CSSHTrustTest, refusesFingerprintsThatAreNone)
{
    EXPECT_EQ(messageFor({.fingerprint = fingerprint}), "(no error)");
    for (const kx::String& text : {kx::String("SHA256:"), fingerprint.substr(7), fingerprint + "=", fingerprint + "A",
             fingerprint.substr(0, 40), kx::String("MD5:") + fingerprint.substr(7), fingerprint + "\n",
             kx::String("SHA256:AAAA"), fingerprint.replaceAll("+", "-")})
        EXPECT_EQ(refusalOf({.fingerprint = text}),
            "the fingerprint '" + text + "' is not \"SHA256:\" and 43 characters of Base64.");
}

TEST_F(CSSHTrustTest, believesTheKeyOfAFingerprintAlone)
{
    m_trust.set({.fingerprint = "SHA256:9wTuB6yPySD1IjEZjibWpYLrafj3gBNoeP8G8MFChsQ"}); // as ssh-keygen -l has it
    EXPECT_EQ(answerTo(ed25519), CURLKHMATCH_OK);
    EXPECT_EQ(answerTo(ecdsa), CURLKHMATCH_MISMATCH);
}

TEST_F(CSSHTrustTest, refusesKindsOfKeysThatItCannotAskFor)
{
    EXPECT_EQ(messageFor({.hostKeyType = "ssh-rsa"}), "(no error)");
    for (const char* type : {"ED25519", "ssh-dss", "ssh-ed25519 x", "ssh-ed25519\n"})
        EXPECT_EQ(refusalOf({.hostKeyType = kx::String::fromLatin1(type)}),
            "the type of host key '" + kx::String::fromLatin1(type) + "' is none that a server can be asked for.");
}

TEST_F(CSSHTrustTest, refusesToAskNobody)
{
    EXPECT_EQ(refusalOf({.unknownHost = norla::UnknownSSHHost::Ask}),
        "unknown hosts are to be asked about, and nobody is there to ask.");
}

TEST_F(CSSHTrustTest, refusesSomebodyToAskWhoWouldNotBeAsked)
{
    const auto ask = [](const norla::CSSHHostKey&) { return norla::SSHHostAnswer::AcceptOnce; };
    for (const norla::UnknownSSHHost rule : {norla::UnknownSSHHost::Refuse, norla::UnknownSSHHost::Remember})
        EXPECT_EQ(refusalOf({.unknownHost = rule, .ask = ask}),
            "somebody is there to ask (ask), and nobody is to be asked about unknown hosts (unknownHost is not Ask).");
    EXPECT_EQ(messageFor({.unknownHost = norla::UnknownSSHHost::Ask, .ask = ask}), "(no error)");
}

TEST_F(CSSHTrustTest, refusesAFileOfKnownHostsThatCannotBeRead)
{
    EXPECT_EQ(messageFor({.knownHostsFile = pathOf(m_folder.path())}),
        "The file '" + pathOf(m_folder.path()).toString() + "' cannot be read: Is a directory.");
}

TEST_F(CSSHTrustTest, takesAFileOfKnownHostsThatIsMissing)
{
    EXPECT_EQ(messageFor({.knownHostsFile = pathOf(m_folder.path() / "missing")}), "(no error)");
}

TEST_F(CSSHTrustTest, refusesKeysThatCannotBeUsed)
{
    const auto missing = pathOf(m_folder.path() / "missing");
    const auto key = pathOf(m_certificates.clientKey());
    const kx::String reason = "The file '" + missing.toString() + "' cannot be read: No such file or directory.";
    EXPECT_EQ(messageFor({.privateKeyFile = missing}), reason);
    EXPECT_EQ(messageFor({.privateKeyFile = key, .publicKeyFile = missing}), reason);
    EXPECT_EQ(refusalOf({.publicKeyFile = missing}),
        "the public key '" + missing.toString() + "' is given without the private one.");
}

TEST_F(CSSHTrustTest, refusesWhatIsNoPublicKey)
{
    for (const char* bytes : {"", "garbage", "ssh-ed25519", "ssh-ed25519 ", "ssh-rsa AAAAC3NzaC1lZDI1NTE5AAAAAWE="}) {
        const auto file = pathOf(m_folder.write("key.pub", bytes));
        EXPECT_EQ(messageFor({.privateKeyFile = pathOf(m_certificates.clientKey()), .publicKeyFile = file}),
            "The file '" + file.toString() + "' cannot be used: it holds no public key of OpenSSH.")
            << bytes;
    }
}

TEST_F(CSSHTrustTest, refusesAWrongPassphraseWithoutNamingIt)
{
    const auto key = pathOf(m_certificates.encryptedClientKey());
    EXPECT_EQ(messageFor({.privateKeyFile = key, .passphrase = "guess"}),
        "The file '" + key.toString() + "' cannot be used: the password of its private key is wrong.");
    EXPECT_EQ(refusalOf({.passphrase = "gue\nss"}), "the text for CURLOPT_KEYPASSWD contains a line end.");
}

TEST_F(CSSHTrustTest, setsNothingWhereSomethingIsRefused)
{
    m_calls.takeOptions();
    messageFor({.fingerprint = "garbage"});
    EXPECT_EQ(m_calls.takeOptions(), Texts());
    EXPECT_EQ(m_trust.getDescription(), "");
}

TEST_F(CSSHTrustTest, setsNothingForATransferWhereNothingWasTold)
{
    m_trust.begin(norla::CRequestURL("sftp://host/"));
    EXPECT_EQ(m_calls.takeOptions(), Texts());
}

TEST_F(CSSHTrustTest, asksForAKindOfKeyByWhichTheServerIsKnown)
{
    set(knowing("other " + ed25519 + "\nhost " + ecdsa + "\n"));
    EXPECT_THAT(hintFor("sftp://host/"), StartsWith("host ecdsa-sha2-nistp256 "));
    EXPECT_THAT(hintFor("scp://user@OTHER:2222/path"), StartsWith("[OTHER]:2222 ssh-ed25519 "));
    EXPECT_EQ(hintFor("sftp://unknown/"), "");
    EXPECT_EQ(hintFor("https://host/"), "-");
}

TEST_F(CSSHTrustTest, asksForTheBestOfSeveralKindsOfKeys)
{
    set(knowing("host " + ecdsa + "\nhost " + ed25519 + "\n"));
    EXPECT_THAT(hintFor("sftp://host/"), StartsWith("host ssh-ed25519 "));
}

TEST_F(CSSHTrustTest, asksForTheKindOfKeyThatItIsTold)
{
    CSSHOptions options = knowing("host " + ecdsa + "\n");
    options.hostKeyType = "ssh-ed25519";
    set(options);
    EXPECT_THAT(hintFor("sftp://host/"), StartsWith("host ssh-ed25519 "));
}

TEST_F(CSSHTrustTest, asksForNoKindOfKeyWhereAFingerprintDecides)
{
    CSSHOptions options = knowing("host " + ecdsa + "\n");
    options.fingerprint = fingerprint;
    set(options);
    EXPECT_EQ(hintFor("sftp://host/"), "");
}

TEST_F(CSSHTrustTest, findsTheHostByTheName)
{
    set(knowing("[::1]:2222 " + ed25519 + "\nhost " + ecdsa + "\n"));
    EXPECT_THAT(hintFor("sftp://[::1]:2222/"), StartsWith("[::1]:2222 ssh-ed25519 "));
    EXPECT_THAT(hintFor("sftp://user:pass@host:22/"), StartsWith("host ecdsa-"));
    m_trust.noticeNumber(CURLOPT_PORT, 2222);
    EXPECT_THAT(hintFor("sftp://[::1]/"), StartsWith("[::1]:2222 ssh-ed25519 "));
    m_trust.noticeNumber(CURLOPT_PORT, 0);
    EXPECT_EQ(hintFor("sftp://[::1]/"), "");
}

TEST_F(CSSHTrustTest, takesAFileThatIsSetLater)
{
    set(knowing("host " + ecdsa + "\n"));
    m_trust.noticeText(CURLOPT_SSH_KNOWNHOSTS, m_folder.write("later", "host " + ed25519 + "\n"));
    EXPECT_THAT(hintFor("sftp://host/"), StartsWith("host ssh-ed25519 "));
}

TEST_F(CSSHTrustTest, takesAFileThatIsTakenBackForNone)
{
    set(knowing("host " + ecdsa + "\n"));
    m_trust.noticeText(CURLOPT_SSH_KNOWNHOSTS, m_folder.write("later", "host " + ed25519 + "\n"));
    m_trust.noticePointer(CURLOPT_SSH_KNOWNHOSTS, nullptr);
    EXPECT_THAT(hintFor("sftp://host/"), StartsWith("host ecdsa-"));
}

TEST_F(CSSHTrustTest, staysWhereTheApplicationHasDataAlone)
{
    int data = 0;
    set(knowing("host " + ecdsa + "\n"));
    void* const own = m_calls.pointerOf(CURLOPT_SSH_HOSTKEYDATA);
    m_handle.set(CURLOPT_SSH_HOSTKEYDATA, static_cast<void*>(&data));
    m_trust.noticePointer(CURLOPT_SSH_HOSTKEYDATA, &data);
    EXPECT_EQ(m_calls.pointerOf(CURLOPT_SSH_HOSTKEYDATA), own);
}

TEST_F(CSSHTrustTest, givesWayToTheApplicationsFunctionAndItsData)
{
    int data = 0;
    int function = 0; // which nobody calls
    set(knowing("host " + ecdsa + "\n"));
    m_trust.noticePointer(CURLOPT_SSH_HOSTKEYDATA, &data);
    hintFor("sftp://host/");
    m_calls.takeOptions();
    m_handle.set(CURLOPT_SSH_HOSTKEYFUNCTION, static_cast<void*>(&function));
    m_trust.noticePointer(CURLOPT_SSH_HOSTKEYFUNCTION, &function);
    EXPECT_EQ(m_calls.pointerOf(CURLOPT_SSH_HOSTKEYFUNCTION), &function);
    EXPECT_EQ(m_calls.pointerOf(CURLOPT_SSH_HOSTKEYDATA), &data);
    EXPECT_THAT(m_calls.takeOptions(), Contains("SSH_KNOWNHOSTS=null"));
    EXPECT_EQ(hintFor("sftp://host/"), "-");
}

TEST_F(CSSHTrustTest, givesWayToTheApplicationsFunctionAndLeavesItsFile)
{
    int function = 0; // which nobody calls
    set(knowing("host " + ecdsa + "\n"));
    hintFor("sftp://host/");
    m_trust.noticeText(CURLOPT_SSH_KNOWNHOSTS, m_folder.write("later", "host " + ed25519 + "\n"));
    m_calls.takeOptions();
    m_trust.noticePointer(CURLOPT_SSH_HOSTKEYFUNCTION, &function);
    EXPECT_THAT(m_calls.takeOptions(), Not(Contains(StartsWith("SSH_KNOWNHOSTS="))));
}

TEST_F(CSSHTrustTest, isForgottenAtAReset)
{
    set(knowing("host " + ecdsa + "\n"));
    hintFor("sftp://host/");
    m_trust.forgetOptions();
    EXPECT_EQ(m_trust.getDescription(), "");
    m_calls.takeOptions();
    m_trust.begin(norla::CRequestURL("sftp://host/"));
    EXPECT_EQ(m_calls.takeOptions(), Texts());
}

TEST_F(CSSHTrustTest, isDescribedByAllThatMatters)
{
    const auto key = pathOf(m_certificates.clientKey());
    const auto publicKey = pathOf(m_folder.write("key.pub", ed25519 + "\n"));
    const std::vector<CSSHOptions> values{{}, {.knownHostsFile = pathOf(m_folder.path() / "file")},
        {.fingerprint = fingerprint}, {.hostKeyType = "ssh-rsa"}, {.unknownHost = norla::UnknownSSHHost::Remember},
        {.privateKeyFile = key}, {.privateKeyFile = key, .publicKeyFile = publicKey}, {.useAgent = false}};
    std::set<std::string> all;
    for (const CSSHOptions& options : values) {
        all.insert(descriptionOf(options));
        EXPECT_EQ(descriptionOf(options), descriptionOf(options));
    }
    EXPECT_EQ(all.size(), values.size());
}

TEST_F(CSSHTrustTest, isAnotherOneEachTimeSomebodyIsToBeAsked)
{
    const CSSHOptions options{.unknownHost = norla::UnknownSSHHost::Ask,
        .ask = [](const norla::CSSHHostKey&) { return norla::SSHHostAnswer::Refuse; }};
    EXPECT_NE(descriptionOf(options), descriptionOf(options));
}

TEST_F(CSSHTrustTest, explainsFailuresOfTheLogin)
{
    EXPECT_EQ(m_trust.explain(CURLE_LOGIN_DENIED, ""), "");
    set({});
    EXPECT_EQ(m_trust.explain(CURLE_LOGIN_DENIED, ""), "");
    const auto key = pathOf(m_certificates.encryptedClientKey());
    set({.privateKeyFile = key, .passphrase = "open sesame"});
    EXPECT_EQ(m_trust.explain(CURLE_LOGIN_DENIED, ""),
        "the server takes no such key, or the passphrase is wrong: '" + key.toString() + "'");
    m_trust.forgetOptions();
    EXPECT_EQ(m_trust.explain(CURLE_LOGIN_DENIED, ""), "");
}

TEST_F(CSSHTrustTest, asksForAKindOfKeyInAProgramWithoutStandardInput)
{
    set(knowing("host " + ed25519 + "\n"));
    const support::CWithoutStandardInput closed;
    EXPECT_THAT(hintFor("sftp://host/"), StartsWith("host ssh-ed25519 "));
    m_trust.forgetOptions();
    EXPECT_TRUE(closed.isFree());
}

} // namespace
