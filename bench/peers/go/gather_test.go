package main

import (
	"bytes"
	"strconv"
	"testing"

	"github.com/prometheus/client_golang/prometheus"
	"github.com/prometheus/common/expfmt"
)

// gatherAndEncode is one scrape's work: gather from the registry, then encode every family in
// the text format.
func gatherAndEncode(registry *prometheus.Registry) ([]byte, error) {
	families, err := registry.Gather()
	if err != nil {
		return nil, err
	}
	var body bytes.Buffer
	for _, family := range families {
		if _, err := expfmt.MetricFamilyToText(&body, family); err != nil {
			return nil, err
		}
	}
	return body.Bytes(), nil
}

func BenchmarkGatherAndEncode(b *testing.B) {
	for _, resources := range []int{0, 1000, 10000, 100000} {
		registry := newSeededRegistry(resources)
		b.Run("resources="+strconv.Itoa(resources), func(b *testing.B) {
			body, err := gatherAndEncode(registry)
			if err != nil {
				b.Fatal(err)
			}
			b.ReportMetric(float64(len(body)), "body_bytes")
			b.ReportAllocs()
			b.ResetTimer()
			for i := 0; i < b.N; i++ {
				if _, err := gatherAndEncode(registry); err != nil {
					b.Fatal(err)
				}
			}
		})
	}
}
