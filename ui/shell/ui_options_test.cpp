/*
 * Pins down the command line at two levels. In process, a table of refused argument lists is
 * matched with exact refusal texts, one long accepted list is checked field by field, and the
 * usage and version texts are examined. Then the built program runs as a child process, and its
 * exit code and both output streams must match in full. Messages are compared whole, so rewording
 * one means changing it here too.
 */
#include "ui/shell/ui_options.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

// `name` becomes the last part of the test's name through the lambda that closes the table, so it
// must be unique there and hold only letters, digits and underscores.
struct RefusalCase {
  const char* name;
  QStringList arguments;
  QString error;
};

class UiOptionsRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(UiOptionsRefusals, SayWhy) {
  EXPECT_EQ(UiOptions::parse(GetParam().arguments).error, GetParam().error);
}

// A Qt option may be written with two dashes but is named with one in the refusal: --platform is
// answered with -platform. ErrorWinsOverHelp shows that an earlier help request does not hide a
// later refusal.
INSTANTIATE_TEST_SUITE_P(
    UiOptions, UiOptionsRefusals,
    testing::Values(
        RefusalCase{"JoinedEmptyAgent", {"--agent="}, "после --agent нужно значение"},
        RefusalCase{"EmptyNextAgent", {"--agent", ""}, "после --agent нужно значение"},
        RefusalCase{"AgentLast", {"--agent"}, "после --agent нужно значение"},
        RefusalCase{"ThemeCase", {"--theme", "Dark"}, "--theme: допустимо light, dark или auto"},
        RefusalCase{"JoinedQtValue",
                    {"-platform=xcb"},
                    "Qt не понимает -platform=xcb: значение параметра пишется отдельным "
                    "аргументом («-platform значение»)"},
        RefusalCase{"JoinedDisplay",
                    {"-display=:1"},
                    "Qt не понимает -display=:1: значение параметра пишется отдельным "
                    "аргументом («-display значение»)"},
        RefusalCase{"QtValueMissing", {"--platform"}, "после -platform нужно значение"},
        RefusalCase{"QtFlagWithValue", {"-reverse=1"}, "неизвестный параметр -reverse=1"},
        RefusalCase{"QtHelp", {"-help"}, "неизвестный параметр -help"},
        RefusalCase{"PlainWord", {"show"}, "неизвестный параметр show"},
        RefusalCase{"ErrorWinsOverHelp", {"--help", "--bogus"}, "неизвестный параметр --bogus"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(UiOptions, AcceptsItsOwnAndQtOptions) {
  // --agent-arg takes the next argument even when it starts with a dash, and repeats add up in
  // order: -v, then --x. A repeated --language replaces instead: de is read first, en-US last, and
  // en-US stays.
  const UiOptions options =
      UiOptions::parse({"--agent-arg", "-v", "--agent=/opt/agent", "--agent-arg=--x", "--theme",
                        "auto", "--language", "de", "--language=en-US", "--platform", "xcb",
                        "-style=Fusion", "--reverse", "-session", "abc", "--show"});
  EXPECT_TRUE(options.error.isEmpty()) << options.error.toStdString();
  EXPECT_EQ(options.agentPath, "/opt/agent");
  EXPECT_EQ(options.agentArgs, (QStringList{"-v", "--x"}));
  EXPECT_EQ(options.theme, "auto");
  EXPECT_EQ(options.language, "en-US");
  EXPECT_TRUE(options.background);
  EXPECT_TRUE(options.show);
}

TEST(UiOptions, UsageAndVersion) {
  const QStringList lines = usageText().split('\n');
  // Stops the test on a wrong count, since the indexes up to 18 below would run past a shorter
  // list.
  ASSERT_EQ(lines.size(), 19);  // eighteen lines and the final newline
  EXPECT_TRUE(lines[2].startsWith("Интерфейс Пелорина. "));
  EXPECT_TRUE(lines[11].startsWith(QString(22, ' ') + "Без параметра"));
  EXPECT_EQ(lines[18], "");
  EXPECT_EQ(versionText(), QStringLiteral("pelorin-ui ") + QLatin1String(kBuildVersion));
}

// The program itself refuses and answers before anything graphical starts:
// no display is needed.
TEST(UiProgram, AnswersWithoutADisplay) {
  struct Run {
    QStringList arguments;
    int exitCode;
    QString out;
    QString err;
  };
  const QList<Run> runs{
      {{"-display=:1"},
       2,
       "",
       "pelorin-ui: Qt не понимает -display=:1: значение параметра пишется отдельным аргументом "
       "(«-display значение»)\n\n" +
           usageText()},
      {{"--version", "--help"}, 0, usageText(), ""},
      {{"--version"}, 0, QStringLiteral("pelorin-ui %1\n").arg(QLatin1String(kBuildVersion)), ""},
  };
  for (const Run& run : runs) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // An offscreen platform inherited from the test run would let a graphical start succeed
    // unnoticed.
    environment.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(environment);
    process.start(PELORIN_UI_PROGRAM, run.arguments);
    // False also when the program could not be started; the exit code and streams would then mean
    // nothing.
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), run.exitCode) << run.arguments.join(' ').toStdString();
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()), run.out);
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), run.err);
  }
}

}  // namespace
}  // namespace pelorin::ui
