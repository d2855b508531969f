# Read by ctest after every entry is defined (cmake/test_order/CMakeLists.txt): the long entries'
# COST, so that `ctest -j N` starts them first. ctest starts the entries with the highest cost
# first and the rest in their order; it keeps each entry's time of earlier runs in
# build-asan/Testing/Temporary/CTestCostData.txt and that replaces these figures, but a fresh clone
# (CI) has none, and there an entry of several minutes started last (whole:zmaarrayd_views_e2e_tests
# was started after three quarters of the others) ran on alone and made the run about 15 % longer.
# The figures are seconds, from a run of the test command at load 25 on 8 cores: only their order
# matters. An entry that takes a minute or more there belongs here, by its whole name as `ctest -N`
# shows it (a parameterised test's name goes on with its parameter); a name that no entry has is
# ignored.
set(zrv_entry_costs
  whole:zmaarrayd_views_e2e_tests 777
  whole:arraytool_replicator_sim_test 719
  arraytool_browser_demo_saves_default 564
  whole:arraytool_page_coverage_sim_test 478
  arraytool_browser_demo_saves_fabric 440
  arraytool_browser_every_step 371
  arraytool_browser_demo_console_sessions 289
  whole:webagent_test 281
  whole:zmaarrayd_tests 268
  arraytool_browser_express_steps 264
  arraytool_browser_presentation_v2 257
  whole:arraytool_program_test 255
  arraytool_browser_demo_console_fields 250
  arraytool_browser_advanced 233
  arraytool_browser_demo_saves_full 223
  arraytool_browser_demo_console_vocabulary 221
  arraytool_browser_demo_console_progress 219
  arraytool_browser_demo_console_properties 219
  arraytool_browser_demo_saves_transform 214
  arraytool_browser_demo_saves_blank 205
  ViewsAgree.ServerWithEightArraysPerController 203
  arraytool_browser_transform 188
  "Servers/BoxViewsAgree.EachStepOnABox/storageagents  # GetParam() = storage-agents.json" 183
  Scripts.TwoDemosSideBySideAnswerEveryWalk 175
  Scripts.TheDemoRunsFromAFreshCopyAsTheReadmeSays 174
  arraytool_browser_wizard 168
  arraytool_demo_test 167
  arraytool_browser_presentation_access 167
  arraytool_browser_back_cancel 161
  ReplicatorSim.CaptureAppliedToABlankTwinCapturesTheSameScript 157
  arraytool_browser_large_tree 148
  whole:zrvpeer_tests 142
  whole:arraytool_installed_program_test 141
  arraytool_browser_assisted 140
  whole:arraytool_web_side_test 139
  "Servers/BoxViewsAgree.EachStepOnABox/sharedstorage  # GetParam() = shared-storage.json" 132
  arraytool_browser_presentation 131
  whole:zasm_core_tests 130
  arraytool_browser_lockout 119
  "Servers/BoxViewsAgree.EachStepOnABox/fabric  # GetParam() = fabric.json" 114
  whole:arraytool_autoconfig_sim_test 108
  ViewsAgree.DefaultServer 107
  whole:arraytool_creation_sim_test 106
  whole:webserver_transport_test 99
  arraytool_browser_switch 99
  Scripts.ADemoThatCannotServeSaysWhyAndStopsEverything 95
  whole:arraytool_aspects_sim_test 88
  whole:arraytool_controller_record_sim_test 86
  whole:arraytool_contents_sim_test 79
  whole:arraytool_load_sim_test 76
  arraytool_browser_drive_states 75
  whole:arraytool_faults_sim_test 74
  whole:zrvsim_health_monitor_tests 73
  whole:zmascsid_tests 73
  arraytool_browser_lock_expiry 71
  whole:arraytool_shared_storage_sim_test 69
  whole:arraytool_rules_sim_test 67
  whole:arraytool_svcdrive_sim_test 65
  arraytool_browser_view 64
)
while(zrv_entry_costs)
  list(POP_FRONT zrv_entry_costs name seconds)
  set_tests_properties(${name} PROPERTIES COST ${seconds})
endwhile()
