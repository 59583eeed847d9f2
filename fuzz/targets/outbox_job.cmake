orvane_fuzz_target(NAME outbox_job DEPS orvane_outbox)
