// Uploads a file to a URL (http and https by PUT, ftp, ftps, sftp).
#include "examples/CAddress.h"
#include "examples/CSentFile.h"
#include "examples/naming.h"
#include "examples/runProgram.h"
#include "norla/core/CNetRequest.h"

#include <cstdio>

namespace {

const CProgram program{
    .name = "upload",
    .operands = {"FILE", "URL"},
    .purpose = "Uploads a file to a URL (http and https by PUT, ftp, ftps, sftp).\n",
    .options = {},
    .notes = R"(The URL may hold a user name: ftp://name@host/file. The password is that of the
environment variable UPLOAD_PASSWORD, or is asked for at the terminal. One in
the URL (ftp://name:password@host/file) can be seen by all users of this machine
(ps). SFTP servers are believed that are in ~/.ssh/known_hosts.
)",
};

int upload(const CArguments& arguments)
{
    CAddress address(arguments.operands()[1]);
    const auto source = kx::newObj<CSentFile>(arguments.operands()[0]);
    address.completeLogin("UPLOAD_PASSWORD");
    const auto request = kx::newObj<norla::CNetRequest>();
    address.applyTo(*request);
    request->setSendDataSource(source.get());
    request->setSendDataSize(source->getLength());
    request->setUpload(true);
    naming(address.url(), request.get(), [&] { request->perform(); });
    std::fprintf(
        stderr, "%.0f bytes at %.0f bytes per second\n", request->getUploadedBytes(), request->getAvgUploadSpeed());
    return exitDone;
}

} // namespace

int main(int argc, char** argv)
{
    return runProgram(program, argc, argv, upload);
}
