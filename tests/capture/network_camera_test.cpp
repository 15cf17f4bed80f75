#include "capture/network_camera.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/temp_folder.h"

namespace {

struct AddressCase {
    std::string url;
    std::string address;
    std::string host;
    int port;
    std::string user;
    std::string password;
};

TEST(NetworkCamera, AddressesGiveTheirCredentialsApartDecodedAndTheAddressWithoutThem) {
    const AddressCase cases[] = {
        {"rtsp://cam.local/stream1", "rtsp://cam.local/stream1", "cam.local", 554, "", ""},
        {"RTSPS://10.0.0.5/live", "rtsps://10.0.0.5/live", "10.0.0.5", 322, "", ""},
        {"http://admin@10.0.0.5/video.mjpeg", "http://10.0.0.5/video.mjpeg", "10.0.0.5", 80, "admin", ""},
        {"https://[::1]:8443/live.mjpeg", "https://[::1]:8443/live.mjpeg", "::1", 8443, "", ""},
        // Percent signs decoded: '@', ':', '%' and a space in the password.
        {"rtsp://bob:p%40ss%3A%20100%25@127.0.0.1:8554/h264?channel=1", "rtsp://127.0.0.1:8554/h264?channel=1",
         "127.0.0.1", 8554, "bob", "p@ss: 100%"},
        // Written as typed: the last '@' ends the password, the first ':' the user.
        {"rtsp://bob:p@ss:w@127.0.0.1:8554", "rtsp://127.0.0.1:8554", "127.0.0.1", 8554, "bob", "p@ss:w"},
    };
    for (const AddressCase& test : cases) {
        SCOPED_TRACE(test.url);
        NetworkCamera camera;
        std::string error;
        ASSERT_TRUE(ParseNetworkAddress(test.url, &camera, &error)) << error;
        EXPECT_EQ(camera.address, test.address);
        EXPECT_EQ(AddressWithoutCredentials(test.url),
                  test.url.substr(0, test.url.find("://") + 3) + test.address.substr(test.address.find("://") + 3));
        EXPECT_EQ(camera.host, test.host);
        EXPECT_EQ(camera.port, test.port);
        EXPECT_EQ(camera.user, test.user);
        EXPECT_EQ(camera.password, test.password);
        EXPECT_EQ(camera.is_rtsp, test.address.rfind("rtsp", 0) == 0);
    }
}

TEST(NetworkCamera, BadAddressesAreRefusedWithoutShowingTheirPassword) {
    const char* bad[] = {"ftp://bob:hunter2@cam/x",        "rtsp://bob:hunter2@/x",        "rtsp://bob:hunter2@cam:0/x",
                         "rtsp://bob:hunter2@cam:65536/x", "rtsp://bob:hunter2@cam:55a/x", "rtsp://bob:hunter2%4@cam/x",
                         "rtsp://bob:hunter2%00@cam/x",    "rtsp://bob:hunter2@[::1/x",    "bob:hunter2@cam/x"};
    for (const char* url : bad) {
        SCOPED_TRACE(url);
        NetworkCamera camera;
        std::string error;
        EXPECT_FALSE(ParseNetworkAddress(url, &camera, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
}

TEST(NetworkCamera, TheCredentialsFileGivesUserAndPasswordFromItsFirstLine) {
    const TempFolder temp;
    WriteWholeFile(temp.File("good"), "bob:se:cr et\r\nsecond:line\n");
    std::string user;
    std::string password;
    std::string error;
    ASSERT_TRUE(ReadCredentialsFile(temp.File("good"), &user, &password, &error)) << error;
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(password, "se:cr et");
    for (const char* line : {"nocolon\n", ":nouser\n", "nopassword:\n"}) {
        WriteWholeFile(temp.File("bad"), line);
        EXPECT_FALSE(ReadCredentialsFile(temp.File("bad"), &user, &password, &error)) << line;
    }
    EXPECT_FALSE(ReadCredentialsFile(temp.File("missing"), &user, &password, &error));
}

TEST(NetworkCamera, AMissingDecoderNamesTheCodecAndThePackage) {
    NetworkCamera camera;
    std::string error;
    ASSERT_TRUE(ParseNetworkAddress("rtsp://127.0.0.1:8554/h265", &camera, &error));
    // decodebin's words when no decoder takes the stream.
    EXPECT_EQ(NetworkErrorInWords(camera, GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND,
                                  "Your GStreamer installation is missing a plug-in.",
                                  "no suitable plugins found:\nMissing decoder: H.265 (Main Profile) (video/x-h265)"),
              "the camera sends H.265, which needs the package gstreamer1.0-libav");
    EXPECT_EQ(NetworkErrorInWords(camera, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "Could not decode stream.", ""),
              "");
}

}  // namespace
