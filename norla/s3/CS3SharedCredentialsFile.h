#pragma once

#include "kx/base/CBase.h"
#include "kx/files/CInputFile.h"
#include "norla/s3/IS3Credentials.h"

namespace norla {

/// A profile of the file in which S3 tools share their credentials:
///
///     [default]
///     aws_access_key_id = AKIAIOSFODNN7EXAMPLE
///     aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY
///     aws_session_token = for those of a while
///
/// Lines that begin with "#" or ";" are comments; other keys are passed over. Any thread.
class KX_EXPORT CS3SharedCredentialsFile : public kx::CBase, public IS3Credentials {
public:
    using Path = kx::CInputFile::Path;

    /// @param path empty for what AWS_SHARED_CREDENTIALS_FILE says, else ".aws/credentials" of the user's home
    /// @param profile empty for what AWS_PROFILE says, else "default"
    /// @throws kx::CError when no path is given and there is no home
    explicit CS3SharedCredentialsFile(const Path& path = {}, const kx::String& profile = {});
    ~CS3SharedCredentialsFile() override;

    /// Reads the file, which is small, each time: whoever renews credentials writes it anew.
    /// @throws kx::CError naming the file when it cannot be read, is no regular one or larger than a mebibyte; naming
    /// file, profile and key when the profile does not have it, or something there that is not UTF-8
    CS3Credentials get() override;

    const Path& getPath() const noexcept { return m_path; }
    const kx::String& getProfile() const noexcept { return m_profile; }

private:
    const Path m_path;
    const kx::String m_profile;
};

} // namespace norla
