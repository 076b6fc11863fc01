/*
 * Pins two lookups from a file name to a MIME type. content_type_for knows web files as well as
 * pictures, while picture_content_type_for names picture types and calls the other files in its
 * table opaque bytes, so one extension can have two answers: .woff2 is font/woff2 in the first and
 * application/octet-stream in the second.
 */
#include "kit/content_type.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace quorvane {
namespace {

TEST(ContentTypes, FollowTheExtension) {
    EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
    // Letter case in the extension makes no difference.
    EXPECT_EQ(content_type_for("APP.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("icon.png"), "image/png");
    EXPECT_EQ(content_type_for("font.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("archive.bin"), "application/octet-stream");
    // A name without a dot has no extension and gets the fallback type.
    EXPECT_EQ(content_type_for("README"), "application/octet-stream");
}

// What the editor's asset route has always answered: a type for pictures, opaque bytes for the rest.
TEST(ContentTypes, PicturesOnlyKeepTheirTypeAndEverythingElseIsOpaque) {
    struct Case {
        std::string_view file;
        std::string_view type;
    };
    // The last row is a bare name without a dot; matching on how the name ends would take it for a
    // picture.
    for (const Case& c : {
             Case{"a.png", "image/png"},
             Case{"a.JPG", "image/jpeg"},
             Case{"a.jpeg", "image/jpeg"},
             Case{"a.gif", "image/gif"},
             Case{"a.webp", "image/webp"},
             Case{"a.svg", "image/svg+xml"},
             Case{"a.ico", "image/x-icon"},
             Case{"a.bmp", "image/bmp"},
             Case{"a.html", "application/octet-stream"},
             Case{"a.js", "application/octet-stream"},
             Case{"a.css", "application/octet-stream"},
             Case{"a.mp3", "application/octet-stream"},
             Case{"a.woff2", "application/octet-stream"},
             Case{"png", "application/octet-stream"},
         }) {
        EXPECT_EQ(picture_content_type_for(c.file), c.type) << c.file;
    }
}

}  // namespace
}  // namespace quorvane
