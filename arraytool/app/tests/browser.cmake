# The array tool in headless chromium (Debian's chromium, chromium-driver and python3-selenium):
# each script starts its own simulated server and zrvyelmo daemon under a temporary host root, on
# free loopback ports, with an administrator account of its own. Screenshots land in
# ZRV_SCREENSHOT_DIR. A script exits 77 (skipped) when chromium is not installed.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  set(ZRV_SCREENSHOT_DIR ${CMAKE_BINARY_DIR}/screenshots CACHE PATH "where browser tests keep their screenshots")
  foreach(script browser_view browser_wizard browser_express browser_advanced browser_hostile_text
                 browser_looks browser_large_tree browser_lockout browser_back_cancel browser_assisted
                 browser_transform browser_presentation browser_forged_form browser_lock_expiry browser_save_record
                 browser_presentation_access browser_switch browser_presentation_v2 browser_express_steps
                 browser_drive_states browser_every_step)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${script}.py)
      add_test(NAME arraytool_${script}
        COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/${script}.py
                --bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} --tree ${CMAKE_BINARY_DIR}/share/zrvyelmo --source ${CMAKE_SOURCE_DIR}
                --shots ${ZRV_SCREENSHOT_DIR})
      set_tests_properties(arraytool_${script} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77
        ENVIRONMENT PYTHONDONTWRITEBYTECODE=1
        LABELS "arraytool_app;browser" FAIL_REGULAR_EXPRESSION "FAILED|Traceback")
    endif()
  endforeach()
endif()
