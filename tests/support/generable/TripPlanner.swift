//
//  TripPlanner.swift
//  Guided-generation types for the trip planner screen.
//

import Foundation
import FoundationModels

/// A full itinerary proposed for one trip.
@Generable
struct Itinerary: Equatable {
    /// The trip's headline, shown at the top of the card.
    @Guide(description: "An exciting name for the trip")
    let title: String

    @Guide(description: "Where the trip takes place, " + "as city and country")
    var destination: String

    /// A short paragraph describing the trip.
    var summary: String

    @Guide(.count(3))
    var days: [DayPlan]

    @Guide(description: "How demanding the trip is", .anyOf(["relaxed", "balanced", "packed"]))
    var pace: String

    var budget: Budget?

    var tags: [String]?

    static let placeholder = Itinerary(title: "", destination: "", summary: "", days: [], pace: "relaxed",
                                       budget: nil, tags: nil)

    var dayCount: Int { days.count }

    /// One day of the itinerary.
    @Generable
    struct DayPlan: Equatable {
        @Guide(description: "A unique and exciting title for this day plan")
        let title: String
        /// The day's activities, in order.
        let activities: [Activity]
        @Guide(.range(1...14))
        var dayNumber: Int
    }
}

@Generable
struct Activity: Equatable, Identifiable {
    var id: String { title }

    let type: Kind
    /// A short title naming the activity.
    let title: String
    @Guide(description: "A natural language description of the activity")
    let description: String
    var startsAt: Date?

    @Generable
    enum Kind: String, CaseIterable {
        /// Sightseeing and walking tours.
        case sightseeing
        case foodAndDining
        case shopping, hotelAndLodging
    }

    func matches(_ query: String) -> Bool {
        title.localizedCaseInsensitiveContains(query)
    }
}

struct Budget {
    @Guide(description: "Total cost in the local currency", .range(0...100_000))
    var total: Double
    var currency: String
    var breakdown: [String: Double]
}

extension Itinerary {
    var isEmpty: Bool { days.isEmpty }

    func day(_ number: Int) -> DayPlan? {
        days.first { $0.dayNumber == number }
    }
}

#Preview {
    ItineraryView(itinerary: .placeholder)
}
