// The one-line reference label of a verse payload.
#include "bible.h"

#include <gtest/gtest.h>

using lumarion::format_reference_label;
using lumarion::Json;

TEST(ReferenceLabel, Forms) {
  struct Case {
    const char* payload;
    bool show;
    const char* label;
  };
  const Case cases[] = {
      {R"({"bookName":"Genesis","chapter":1,"verse":1})", false, "Genesis 1:1"},
      {R"({"bookName":"Genesis","chapter":1,"verse":1})", true, "Genesis 1:1"},
      {R"({"bookName":"Genesis","chapter":1,"verse":1,"translationShortName":"KJV"})", true, "Genesis 1:1 (KJV)"},
      {R"({"bookName":"Genesis","chapter":1,"verse":1,"translationShortName":"KJV"})", false, "Genesis 1:1"},
      // Only a non-empty string short name is added.
      {R"({"bookName":"Genesis","chapter":1,"verse":1,"translationShortName":""})", true, "Genesis 1:1"},
      {R"({"bookName":"Genesis","chapter":1,"verse":1,"translationShortName":null})", true, "Genesis 1:1"},
      {R"({"bookName":"Genesis","chapter":1,"verse":1,"translationShortName":7})", true, "Genesis 1:1"},
      // chapter wins over chapterNumber, even when null.
      {R"({"bookName":"Psalms","chapterNumber":3,"verse":2})", false, "Psalms 3:2"},
      {R"({"bookName":"Psalms","chapter":4,"chapterNumber":3,"verse":2})", false, "Psalms 4:2"},
      {R"({"bookName":"Psalms","chapter":null,"chapterNumber":3,"verse":2})", false, "Psalms undefined:2"},
      // Strings are printed as they are; other kinds are "undefined".
      {R"({"bookName":"John","chapter":3,"verse":"16-18"})", false, "John 3:16-18"},
      {R"({"bookName":"John","chapter":"3","verse":""})", false, "John 3:"},
      {R"({"bookName":"John","chapter":3})", false, "John 3:undefined"},
      {R"({"bookName":"John","chapter":true,"verse":[1]})", false, "John undefined:undefined"},
      {R"({"bookName":"John","chapter":-2,"verse":1.5})", false, "John -2:1.5"},
      // A missing or non-string book name leaves the leading blank.
      {R"({"chapter":1,"verse":1})", false, " 1:1"},
      {R"({"bookName":5,"chapter":1,"verse":1})", false, " 1:1"},
      // Nothing is trimmed.
      {R"({"bookName":"Genesis  ","chapter":1,"verse":1})", false, "Genesis   1:1"},
      {R"({})", false, " undefined:undefined"},
      {R"(null)", true, " undefined:undefined"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_reference_label(Json::parse(c.payload), c.show), c.label) << c.payload << " show=" << c.show;
}
