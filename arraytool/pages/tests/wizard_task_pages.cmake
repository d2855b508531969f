# The wizard pages of the logical-drive, array, spare, new-configuration, advanced, selective
# presentation and switch tasks, on scripted services.
zrv_add_gtest(arraytool_wizard_task_pages_test
  SOURCES
    wizard_test_support.cpp
    logical_drive_task_pages_test.cpp
    spare_pages_test.cpp
    array_task_pages_test.cpp
    switch_pages_test.cpp
    selective_presentation_pages_test.cpp
    advanced_pages_test.cpp
    wizard_task_pages_script_test.cpp
  LIBS zrvpagestesting
  LABELS arraytool_pages)
# Compiled on its own, outside the program's combined file: it names file-scope constants as
# the other files do.
set_source_files_properties(selective_presentation_pages_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
