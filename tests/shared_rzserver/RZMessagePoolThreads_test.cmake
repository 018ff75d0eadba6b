zel_test_label(tsan)
