# The answers complete on the core's worker thread.
zel_test_label(tsan)
