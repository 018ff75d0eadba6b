# Transfers run and answer on the client's own thread.
zel_test_label(tsan)
