# The core's HTTP thread answers into the script side.
zel_test_label(tsan)
