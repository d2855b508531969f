# The script vocabulary: lookups, block sets, order numbers, lists and reference forms.
zrv_add_gtest(arraytool_qtr_dictionary_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qtr_string_dictionary_test.cpp
  LIBS zrvqtrdictionary zrvservices zrvyelmoapp
  LABELS arraytool_replicator)
