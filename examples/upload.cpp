// Uploads a file to a URL (http and https by PUT, ftp, ftps, sftp).
#include "examples/CProgressBar.h"
#include "norla/core/CNetRequest.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

/// Gives a file to the transfer and shows how far it is. It can seek, so that a redirect or a login may ask for it again.
class CFileSource : public kx::CBase, public virtual norla::CNetRequest::IDataSource {
public:
    explicit CFileSource(const std::string& name)
        : m_file(name, std::ios::binary)
        , m_size(static_cast<long long>(std::filesystem::file_size(name)))
    {
        if (!m_file)
            throw kx::CError("The file '" + kx::String::fromUTF8(name) + "' cannot be read.");
    }

    int read(unsigned char* buffer, int size, const norla::CNetRequest::HeaderMap&) override
    {
        m_file.read(reinterpret_cast<char*>(buffer), size);
        if (m_file.bad())
            throw kx::CError("The file cannot be read any further.");
        m_position += m_file.gcount();
        m_progress.show(static_cast<double>(m_position), static_cast<double>(m_size));
        return static_cast<int>(m_file.gcount());
    }

    long long getLength() override { return m_size; }

    void seek(long long position) override
    {
        m_file.clear(); // the end may have been reached
        m_file.seekg(position);
        m_position = position;
    }

    long long getPosition() override { return m_position; }

private:
    std::ifstream m_file;
    const long long m_size;
    long long m_position = 0;
    CProgressBar m_progress;
};

void upload(const std::string& file, const kx::String& url)
{
    const auto request = kx::newObj<norla::CNetRequest>();
    const auto source = kx::newObj<CFileSource>(file);
    request->setURL(url);
    request->setSendDataSource(source.get());
    request->setSendDataSize(source->getLength());
    request->setUpload(true);
    request->perform();
    std::fprintf(
        stderr, "%.0f bytes at %.0f bytes per second\n", request->getUploadedBytes(), request->getAvgUploadSpeed());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "Usage: upload FILE URL\nThe URL may hold user name and password: ftp://name:password@host/file\n";
        return 2;
    }
    try {
        upload(argv[1], kx::String::fromUTF8(argv[2]));
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "upload: " << error.what() << '\n';
        return 1;
    }
}
