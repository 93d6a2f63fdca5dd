# Host event exchange: registration and the two send forms, against a recording host.
qavo_add_test(host_events_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_events_test.cpp LIBS dov_wwan_core
              LABELS host)
