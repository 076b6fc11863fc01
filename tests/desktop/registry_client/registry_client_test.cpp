/*
 * Exercises the registry client end to end against real sockets, after two table tests of its path
 * encoding and base address rules. In the fixture tests a registry gets its routes first, then a
 * client is built from options that point at its address, and the client's coroutines run on the
 * fixture's pool while the test thread waits on futures. Assertions look at both ends: the result
 * or error text the client returns, and, where it matters, the targets the registry recorded,
 * which show whether a request got through at all.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/adapters/registry_client.hpp"
#include "desktop/registry_client/loopback_registry.hpp"
#include "kit/async/task_pool.hpp"

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Certificate;
using testing::LoopbackRegistry;
using testing::Reply;
using Bytes = std::vector<std::uint8_t>;

// One package with one published version, the smallest catalogue the tests here need; the success
// checks rely on its name and the checksum "ab".
constexpr std::string_view catalogue_json =
    R"({"packages":[{"name":"my.plugin","recommendedVersion":"1.0.0","downloadCount":3,"versions":[)"
    R"({"version":"1.0.0","status":"published","artifact":{"objectKey":"k","checksum":"ab","size":4,)"
    R"("sourceCommit":"c","publishedAt":"t"}}]}]})";

// Certificates are made once for the suite, while the folder and pools are new for each test.
class RegistryClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        trusted_ = new Certificate(testing::make_self_signed_certificate());
        // Made by the same function, so both carry the same host names and differ in key and
        // serial. A refusal of this one therefore comes from trust, not from a name mismatch.
        stranger_ = new Certificate(testing::make_self_signed_certificate());
    }
    static void TearDownTestSuite() {
        delete trusted_;
        delete stranger_;
    }

    RegistryClientTest() {
        // mkdtemp overwrites the trailing X characters in place, so the pattern must be a writable
        // string and holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "quorvane-registry-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        folder_ = pattern;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a client can open it.
        std::ofstream(folder_ / "trusted.pem") << trusted_->certificate_pem;
        pool_.start();
    }
    ~RegistryClientTest() override {
        // The pool is stopped and joined before the folder goes, so its threads are finished when
        // trusted.pem is deleted.
        pool_.stop();
        pool_.join();
        std::error_code ignored;
        // The overload with an error code keeps a failed clean-up from throwing out of the
        // destructor.
        fs::remove_all(folder_, ignored);
    }

    // The CA file is set even for a plain http registry or one using the stranger certificate, so
    // those tests differ from the normal case just in the server.
    RegistryClientOptions options(const LoopbackRegistry& registry) const {
        RegistryClientOptions made;
        made.base_url = registry.base_url();
        made.ca_file = folder_ / "trusted.pem";
        return made;
    }

    // Blocks the test thread while the pool drives the coroutine, so it must not be called from a
    // pool thread. An exception thrown inside the operation comes out of get, and the time limit
    // turns a hang into a test failure.
    template <typename Value>
    Value run(boost::asio::awaitable<Value> operation) {
        auto future = boost::asio::co_spawn(pool_.executor(), std::move(operation), boost::asio::use_future);
        if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("request did not finish");
        return future.get();
    }

    static inline Certificate* trusted_ = nullptr;
    static inline Certificate* stranger_ = nullptr;
    fs::path folder_;
    async::TaskPool pool_{2};
    async::BlockingPool blocking_{4};
};

TEST(RegistryPaths, EncodeEverySegmentByteOutsideTheUnreservedSet) {
    // Encoding works byte by byte, so the two UTF-8 bytes of one accented letter become two
    // escapes. Dots are unreserved, which is why ".." comes back unchanged, whereas a slash is
    // escaped and cannot start a new segment.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"my-plugin_1.0~x", "my-plugin_1.0~x"},
        {"1.0.0+build.5", "1.0.0%2Bbuild.5"},
        {"a b", "a%20b"},
        {"a/b", "a%2Fb"},
        {"..", ".."},
        {"%", "%25"},
        {"\xC3\xA9", "%C3%A9"},
        {"?#", "%3F%23"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(encode_path_segment(text), encoded) << text;
}

TEST(RegistryPaths, TheBaseAddressMustBeHttpsExceptOnLoopback) {
    const std::pair<std::string_view, bool> cases[] = {
        {"https://registry.example.org", true},
        {"https://127.0.0.1:8443", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost", true},
        {"http://[::1]:9000", true},
        {"http://registry.example.org", false},
        {"http://127.0.0.2", false},
        {"http://localhost.example.org", false},
        {"ftp://127.0.0.1", false},
        {"file:///etc", false},
        {"not an address", false},
        {"", false},
    };
    for (const auto& [address, usable] : cases) {
        EXPECT_EQ(!registry_base_url_fault(address).has_value(), usable) << address;
    }
    EXPECT_EQ(default_registry_url.substr(0, 8), "https://");
}

TEST_F(RegistryClientTest, ListsTheCatalogueOverVerifiedTls) {
    LoopbackRegistry registry(trusted_);
    registry.route("/v1/plugins", Reply{200, std::string(catalogue_json)});
    RegistryClientAdapter client(blocking_, options(registry));
    const auto catalogue = run(client.list_plugins());
    ASSERT_TRUE(catalogue) << catalogue.error().text();
    ASSERT_EQ(catalogue->packages.size(), 1u);
    EXPECT_EQ(catalogue->packages[0].name, "my.plugin");
    EXPECT_EQ(catalogue->packages[0].versions[0].artifact->checksum, "ab");
    // Exactly one request for the exact path, so listing makes no extra calls and adds no query
    // string.
    EXPECT_EQ(registry.requests(), std::vector<std::string>{"/v1/plugins"});
}

TEST_F(RegistryClientTest, DownloadsArchivesUnchangedUnderEncodedSegments) {
    LoopbackRegistry registry(trusted_);
    // The explicit lengths keep the zero byte, where a plain C string would stop. With the 70000
    // filler bytes the body is 70008 bytes, more than the 16384 a single TLS record can carry, so
    // the client has to join several reads.
    std::string archive("PK\x03\x04", 4);
    archive += std::string("\0\xff\r\n", 4) + std::string(70000, 'z');
    // The route is the encoded form, so a client that escaped the space, slash or plus differently
    // would get the 404 reply. The text content type checks that the body is not converted because
    // of it.
    registry.route("/v1/download/my%20plugin%2Fx/1.0.0%2Bbuild.5", Reply{200, archive, {"Content-Type: text/html"}});
    registry.route("/v1/download/empty/1.0.0", Reply{200, ""});
    RegistryClientAdapter client(blocking_, options(registry));

    const auto bytes = run(client.download_package("my plugin/x", "1.0.0+build.5"));
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(*bytes, Bytes(archive.begin(), archive.end()));
    // An empty body with status 200 counts as a successful download of zero bytes, unlike an empty
    // catalogue, which the next test expects to fail.
    const auto empty = run(client.download_package("empty", "1.0.0"));
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(empty->empty());
}

TEST_F(RegistryClientTest, StatusesTruncationAndBadCataloguesFailAsInfrastructure) {
    struct Case {
        std::string label;
        Reply reply;
        bool list;  // list_plugins, else a download
        std::string contains;
    };
    // In the truncated case 500 bytes are sent after 1000 were announced, so the error has to
    // report the other 500 as missing.
    const std::vector<Case> cases = {
        {"not found", Reply{404, "missing"}, true, "HTTP status 404"},
        {"unavailable", Reply{503, "later"}, false, "HTTP status 503"},
        {"empty catalogue", Reply{200, ""}, true, "registry catalogue is not valid: EOF while parsing a value"},
        {"bad catalogue", Reply{200, R"({"packages":[{"name":"p"}]})"}, true,
         "registry catalogue is not valid: missing field `downloadCount`"},
        {"truncated", Reply{200, std::string(500, 'x'), {}, 1000}, false, "500 bytes remaining to read"},
    };
    for (const Case& entry : cases) {
        LoopbackRegistry registry(trusted_);
        // Both paths get the same reply, so the list flag alone decides which operation meets it.
        registry.route("/v1/plugins", entry.reply);
        registry.route("/v1/download/p/1.0.0", entry.reply);
        RegistryClientAdapter client(blocking_, options(registry));
        // Each lambda is called on the spot and reduces its result to text. An unexpected success
        // becomes "listed" or "downloaded", which fails the prefix check below and shows up in its
        // message.
        const std::string text = entry.list ? [&] {
            auto result = run(client.list_plugins());
            return result ? std::string("listed") : result.error().text();
        }()
                                            : [&] {
                                                  auto result = run(client.download_package("p", "1.0.0"));
                                                  return result ? std::string("downloaded") : result.error().text();
                                              }();
        EXPECT_TRUE(text.starts_with("Infrastructure error: ")) << entry.label << ": " << text;
        EXPECT_NE(text.find(entry.contains), std::string::npos) << entry.label << ": " << text;
    }
}

TEST_F(RegistryClientTest, BodiesAreCappedAsTheyArriveWhateverTheHeadersSay) {
    LoopbackRegistry registry(trusted_);
    // Announces its 5000 bytes in Content-Length, so the headers alone reveal that it is over the
    // cap of 1000.
    registry.route("/v1/download/announced/1", Reply{200, std::string(5000, 'a')});
    // The same body without a length header, so the excess shows up just by counting bytes as they
    // come in.
    registry.route("/v1/download/chunked/1", Reply{200, std::string(5000, 'a'), {}, std::nullopt, true});
    // Exactly as long as the cap, which must still pass: the limit is inclusive.
    registry.route("/v1/download/exact/1", Reply{200, std::string(1000, 'a'), {}, std::nullopt, true});
    registry.route("/v1/plugins", Reply{200, std::string(catalogue_json), {}, std::nullopt, true});
    RegistryClientOptions capped = options(registry);
    capped.max_archive_bytes = 1000;
    // Below the size of the sample catalogue, so the listing has to fail on size although the JSON
    // itself is valid. The separate message limits, 1000 and 100, show that each operation uses
    // its own cap.
    capped.max_catalogue_bytes = 100;
    RegistryClientAdapter client(blocking_, capped);

    for (const std::string id : {"announced", "chunked"}) {
        const auto bytes = run(client.download_package(id, "1"));
        ASSERT_FALSE(bytes) << id;
        EXPECT_NE(bytes.error().text().find("exceeds 1000 bytes"), std::string::npos) << bytes.error().text();
    }
    const auto exact = run(client.download_package("exact", "1"));
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ(exact->size(), 1000u);
    const auto catalogue = run(client.list_plugins());
    ASSERT_FALSE(catalogue);
    EXPECT_NE(catalogue.error().text().find("exceeds 100 bytes"), std::string::npos) << catalogue.error().text();
}

TEST_F(RegistryClientTest, RedirectsAreFollowedToHttpsOnly) {
    LoopbackRegistry target(trusted_);
    target.route("/v1/plugins", Reply{200, std::string(catalogue_json)});
    // Has a valid catalogue ready, so a client that followed a redirect to it would succeed and
    // leave a target in its log.
    LoopbackRegistry plain(nullptr);
    plain.route("/v1/plugins", Reply{200, std::string(catalogue_json)});

    LoopbackRegistry to_https(trusted_);
    // The target listens on another port but uses the same certificate, so the one CA file covers
    // both hops.
    to_https.route("/v1/plugins", Reply{302, "", {"Location: " + target.base_url() + "/v1/plugins"}});
    RegistryClientAdapter followed(blocking_, options(to_https));
    const auto catalogue = run(followed.list_plugins());
    ASSERT_TRUE(catalogue) << catalogue.error().text();
    EXPECT_EQ(target.requests(), std::vector<std::string>{"/v1/plugins"});

    LoopbackRegistry to_http(trusted_);
    to_http.route("/v1/plugins", Reply{301, "", {"Location: " + plain.base_url() + "/v1/plugins"}});
    RegistryClientAdapter refused(blocking_, options(to_http));
    const auto downgraded = run(refused.list_plugins());
    ASSERT_FALSE(downgraded);
    // The empty log shows that the client refused before sending anything, not after reading the
    // reply.
    EXPECT_TRUE(plain.requests().empty());

    // Even from a plain loopback registry, a redirect must lead to https.
    LoopbackRegistry loop(nullptr);
    loop.route("/v1/plugins", Reply{302, "", {"Location: " + plain.base_url() + "/v1/plugins"}});
    RegistryClientAdapter from_plain(blocking_, options(loop));
    EXPECT_FALSE(run(from_plain.list_plugins()));
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(RegistryClientTest, AnUntrustedCertificateOrANonHttpsBaseIsRefused) {
    // The reply is valid, so a failure below can come just from the certificate.
    LoopbackRegistry stranger(stranger_);
    stranger.route("/v1/plugins", Reply{200, std::string(catalogue_json)});
    RegistryClientAdapter with_our_roots(blocking_, options(stranger));
    EXPECT_FALSE(run(with_our_roots.list_plugins()));
    RegistryClientOptions system_roots = options(stranger);
    // Without a CA file the client falls back to roots that do not include this self-signed
    // certificate.
    system_roots.ca_file.reset();
    RegistryClientAdapter with_system_roots(blocking_, system_roots);
    EXPECT_FALSE(run(with_system_roots.list_plugins()));
    // The registry logs a target after the handshake, so an empty log means that neither client
    // sent its request over the connection.
    EXPECT_TRUE(stranger.requests().empty());

    RegistryClientOptions remote_http;
    // No registry is started for this address; the expected text is the address rule's own
    // message, not a connection error.
    remote_http.base_url = "http://registry.example.org";
    RegistryClientAdapter refused(blocking_, remote_http);
    const auto result = run(refused.download_package("p", "1"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Infrastructure error: registry address must use https: http://registry.example.org");
}

TEST_F(RegistryClientTest, PlainHttpWorksOnALoopbackBase) {
    LoopbackRegistry registry(nullptr);
    registry.route("/v1/plugins", Reply{200, std::string(catalogue_json)});
    // The options still name a CA file, which must not get in the way when the base address is
    // http.
    RegistryClientAdapter client(blocking_, options(registry));
    const auto catalogue = run(client.list_plugins());
    ASSERT_TRUE(catalogue) << catalogue.error().text();
    EXPECT_EQ(catalogue->packages.size(), 1u);
}

TEST_F(RegistryClientTest, ConcurrentRequestsShareOneClient) {
    LoopbackRegistry registry(trusted_);
    for (int index = 0; index < 8; ++index) {
        // Each body has its own length, 2000 to 2007 bytes, so a reply handed to the wrong caller
        // would be noticed.
        registry.route("/v1/download/p" + std::to_string(index) + "/1", Reply{200, std::string(2000 + index, 'b')});
    }
    RegistryClientAdapter client(blocking_, options(registry));
    // Two rounds, so that the second reuses the handles the first parked.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::future<Result<Bytes, domain::DomainError>>> futures;
        for (int index = 0; index < 8; ++index) {
            // All eight are started before the first is waited for, so they overlap in the client.
            // The registry answers one at a time, and the others wait in its listen queue, which
            // has room for 16.
            futures.push_back(boost::asio::co_spawn(
                pool_.executor(), client.download_package("p" + std::to_string(index), "1"), boost::asio::use_future));
        }
        for (std::size_t index = 0; index < futures.size(); ++index) {
            ASSERT_EQ(futures[index].wait_for(60s), std::future_status::ready);
            const auto bytes = futures[index].get();
            ASSERT_TRUE(bytes) << bytes.error().text();
            EXPECT_EQ(bytes->size(), 2000 + index);
        }
    }
    // Two rounds of eight, with no retries or repeats. Just the count is compared, because
    // overlapping requests may arrive in a different order on each run.
    EXPECT_EQ(registry.requests().size(), 16u);
}

}  // namespace
}  // namespace quorvane::desktop
