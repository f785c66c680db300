/*
 * Checks the text and code that exceptions carry to their handlers.
 */
#include <gtest/gtest.h>
#include <nvk/rtl/exception.h>

namespace nvk::rtl {
namespace {

TEST(Exception, CarriesUtf16MessageAndUtf8What) {
  try {
    throw EDatabaseError(u"Campo 'Preço' inválido");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Campo 'Preço' inválido");
    // ç and á take two bytes each in UTF-8.
    EXPECT_STREQ(e.what(), "Campo 'Pre\xC3\xA7o' inv\xC3\xA1lido");
  }
}

TEST(Exception, OleErrorKeepsItsCode) {
  // The cast keeps the bit pattern, which is negative as int32_t.
  EOleSysError e(u"failed", static_cast<int32_t>(0x80004005));
  EXPECT_EQ(e.ErrorCode(), static_cast<int32_t>(0x80004005));
}

TEST(Exception, AbstractErrorHasTheFrameworkMessage) {
  try {
    AbstractError();
  } catch (const EAbstractError& e) {
    EXPECT_EQ(e.Message(), u"Abstract Error");
  }
}

}  // namespace
}  // namespace nvk::rtl
