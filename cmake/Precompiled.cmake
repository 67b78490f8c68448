# Precompiled headers: the Qt and standard headers nearly every file
# includes are parsed once per kind of target instead of once per file.
# Targets of one kind share one header (REUSE_FROM): the test executables
# all reuse the test support's, the window tests a host of their own (their
# QtTest sees QtWidgets). ZQ_PCH=OFF builds without them.
option(ZQ_PCH "Precompile the common Qt and standard headers" ON)

set(ZQ_PCH_STD <functional> <memory> <optional> <utility> <vector> <string> <algorithm>)
set(ZQ_PCH_CORE ${ZQ_PCH_STD}
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList>
  <QObject> <QPointer> <QRegularExpression> <QString> <QStringList> <QTimer> <QUrl> <QVariant>)
set(ZQ_PCH_WIDGETS <QApplication> <QWidget> <QDialog> <QLabel> <QPushButton> <QToolButton>
  <QLineEdit> <QCheckBox> <QVBoxLayout> <QHBoxLayout> <QFormLayout> <QPlainTextEdit>)
set(ZQ_PCH_TEST ${ZQ_PCH_STD} <QtTest>)

# zq_precompile(TARGET HEADER...) or zq_precompile(TARGET REUSE_FROM HOST)
function(zq_precompile target)
  if(NOT ZQ_PCH)
    return()
  endif()
  if(ARGV1 STREQUAL "REUSE_FROM")
    target_precompile_headers(${target} REUSE_FROM ${ARGV2})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
