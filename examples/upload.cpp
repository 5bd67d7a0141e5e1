// Uploads a file to a URL (http and https by PUT, ftp, ftps, sftp).
#include "examples/CFileSource.h"
#include "examples/knownHosts.h"
#include "norla/core/CNetRequest.h"

#include <cstdio>
#include <iostream>

namespace {

void upload(const std::string& file, const kx::String& url)
{
    const auto request = kx::newObj<norla::CNetRequest>();
    const auto source = kx::newObj<CFileSource>(file);
    request->setURL(url);
    request->setSSHKnownHostsPath(usersKnownHosts());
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
        upload(argv[1], textOf(argv[2], "The URL"));
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "upload: " << error.what() << '\n';
        return 1;
    }
}
