// The css check has no engine: the browser is the consumer.
